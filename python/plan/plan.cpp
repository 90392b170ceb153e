// Plan conversion: plan_shape_build compiles the package's description of its plans into a shape
// capsule; plan_convert walks a plan result with it into dicts, lists and scalars.
#include "module/accel.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::python {
namespace {

// One child entry of a plan, read from a (name, mode, child_plan, type) tuple. The mode decides
// how record_body matches and converts a child. An absent child becomes an empty list for modes 2,
// 5 and 7 and None for the rest.
struct PlanShapeRow {
    std::string name;
    PyObject* key = nullptr; // owned: the name object, used as the dict key
    int mode = 0;
    // Index into PlanShape::plans. build_plan checks it against the plan count whenever the row
    // follows it (mode 3, or mode 7 with a non-negative index), so record never indexes past the
    // vector.
    int child_plan = -1;
    bool repeated = false; // another row of the plan has the same name
    // Compared with each child's type tag when the row is repeated and this is nonzero. It is also
    // passed to plan_scalar, where 1, 2 and 3 ask for int, float and bool conversion.
    int type = 0;
};

// Attribute names are kept twice: as UTF-8 strings to match the value's attributes, and as the
// caller's objects to serve as keys of the attributes dict.
struct PlanShapePlan {
    std::vector<std::string> attribute_names;
    std::vector<PyObject*> attribute_keys; // owned
    std::vector<PlanShapeRow> rows;
};

struct PlanShape {
    std::vector<PlanShapePlan> plans; // at least one, empty, for an empty description
    PyObject* callback = nullptr;     // owned: called for values of kind 4
    // Releases every key and the callback. build_plan takes each reference only as it stores it,
    // so a shape deleted after a failed build releases just the references taken so far.
    ~PlanShape() {
        for (PlanShapePlan& plan : plans) {
            for (PyObject* key : plan.attribute_keys) Py_XDECREF(key);
            for (PlanShapeRow& row : plan.rows) Py_XDECREF(row.key);
        }
        Py_XDECREF(callback);
    }
};

// Capsule destructor. py_plan_convert also compares against its address to tell shape capsules
// from others.
void destroy_shape(PyObject* capsule) {
    delete static_cast<PlanShape*>(PyCapsule_GetPointer(capsule, nullptr));
}

// Fails with the Python error set when text is not a str. Embedded NULs are kept, since the length
// is copied along with the bytes.
bool utf8_copy(PyObject* text, std::string* out) {
    Py_ssize_t n = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(text, &n);
    if (!bytes) return false;
    out->assign(bytes, static_cast<std::size_t>(n));
    return true;
}

// Fills one PlanShapePlan from an (attr_names, rows) tuple, with plan_count bounding child plan
// indexes. On failure it returns false with an error set and leaves any references already stored
// in *plan for the PlanShape destructor.
bool build_plan(PyObject* item, Py_ssize_t plan_count, PlanShapePlan* plan) {
    PyObject* attr_names = nullptr;
    PyObject* rows = nullptr;
    // PyArg_ParseTuple needs a real tuple, so any other sequence is rejected here with a clearer
    // message.
    if (!PyTuple_Check(item)) {
        PyErr_SetString(PyExc_TypeError, "a plan must be an (attr_names, rows) tuple");
        return false;
    }
    if (!PyArg_ParseTuple(item, "OO:plan", &attr_names, &rows)) return false;
    PyRef names(PySequence_Fast(attr_names, "attr_names must be a sequence"));
    if (!names) return false;
    PyRef row_seq(PySequence_Fast(rows, "rows must be a sequence"));
    if (!row_seq) return false;
    const Py_ssize_t name_count = PySequence_Fast_GET_SIZE(names.get());
    const Py_ssize_t row_count = PySequence_Fast_GET_SIZE(row_seq.get());
    plan->attribute_names.reserve(static_cast<std::size_t>(name_count));
    plan->attribute_keys.reserve(static_cast<std::size_t>(name_count));
    plan->rows.reserve(static_cast<std::size_t>(row_count));
    for (Py_ssize_t i = 0; i < name_count; ++i) {
        PyObject* key = PySequence_Fast_GET_ITEM(names.get(), i);
        std::string name;
        if (!utf8_copy(key, &name)) return false;
        plan->attribute_names.push_back(std::move(name));
        plan->attribute_keys.push_back(Py_NewRef(key));
    }
    // Rows keep the caller's order, because record_body tries them against the children in that
    // order.
    for (Py_ssize_t i = 0; i < row_count; ++i) {
        PlanShapeRow row;
        PyObject* key = nullptr;
        PyObject* item_row = PySequence_Fast_GET_ITEM(row_seq.get(), i);
        if (!PyTuple_Check(item_row)) {
            PyErr_SetString(PyExc_TypeError,
                            "a plan row must be a (name, mode, child_plan, type) tuple");
            return false;
        }
        if (!PyArg_ParseTuple(item_row, "Oiii:row", &key, &row.mode, &row.child_plan, &row.type) ||
            !utf8_copy(key, &row.name))
            return false;
        // A followed child plan must exist: mode 3 always follows one, mode 7 when not negative.
        const bool follows = row.mode == 3 || (row.mode == 7 && row.child_plan >= 0);
        if (follows && (row.child_plan < 0 || row.child_plan >= plan_count)) {
            PyErr_SetString(PyExc_ValueError, "child plan index out of range");
            return false;
        }
        // The key reference is taken only after validation passes, so a rejected row leaves
        // nothing to release.
        row.key = Py_NewRef(key);
        plan->rows.push_back(std::move(row));
    }
    // Pairwise scan in which every row sharing a name gets the flag. For example, names a, b, a
    // mark rows 0 and 2, and set_value then gathers both values into one list under a.
    for (std::size_t j = 0; j < plan->rows.size(); ++j)
        for (std::size_t k = j + 1; k < plan->rows.size(); ++k)
            if (plan->rows[j].name == plan->rows[k].name)
                plan->rows[j].repeated = plan->rows[k].repeated = true;
    return true;
}

// ---- conversion ----

const PlanValue* child(const PlanValue* v, std::uint64_t i) {
    return fns::morvane_plan_value_at(v, i);
}

// A value without a name never matches, not even an empty name.
bool name_is(const PlanValue* v, std::string_view name) {
    const char* own = fns::morvane_plan_value_name(v);
    return own && std::strlen(own) == name.size() &&
           std::memcmp(own, name.data(), name.size()) == 0;
}

// Returns None when the value has no string. Invalid UTF-8 is replaced rather than raising.
PyObject* text_of(const PlanValue* v) {
    const char* text = fns::morvane_plan_value_string(v);
    if (!text) Py_RETURN_NONE;
    std::uint64_t length = fns::morvane_plan_value_length(v);
    // Guards the cast to Py_ssize_t below.
    if (length > static_cast<std::uint64_t>(PY_SSIZE_T_MAX)) return PyErr_NoMemory();
    return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), "replace");
}

// Converts one leaf. A type of 1, 2 or 3 asks for int, float or bool; when that call reports
// failure (nonzero), the value falls through to the text path. Values of kind 4 go to the shape's
// callback as (text, position, type tag), and all others become str or None.
PyObject* plan_scalar(const PlanValue* v, PyObject* callback, int type) {
    if (type == 1) {
        std::int64_t out = 0;
        if (fns::morvane_plan_value_int(v, &out) == 0) return PyLong_FromLongLong(out);
    } else if (type == 2) {
        double out = 0;
        if (fns::morvane_plan_value_float(v, &out) == 0) return PyFloat_FromDouble(out);
    } else if (type == 3) {
        std::int32_t out = 0;
        if (fns::morvane_plan_value_bool(v, &out) == 0) return PyBool_FromLong(out);
    }
    if (fns::morvane_plan_value_kind(v) != 4) return text_of(v);
    PyRef text(text_of(v));
    PyRef position(text ? PyLong_FromUnsignedLongLong(fns::morvane_plan_value_position(v))
                        : nullptr);
    PyRef tag(position ? PyLong_FromLong(fns::morvane_plan_value_type_tag(v)) : nullptr);
    if (!tag) return nullptr;
    // Each PyRef step above stops at the first failure, so checking only tag is enough. The
    // callback's result, or its exception, is returned unchanged.
    return PyObject_CallFunctionObjArgs(callback, text.get(), position.get(), tag.get(), nullptr);
}

// Builds a list of the value's n children, each converted by plan_scalar with the same type.
PyObject* plan_scalar_list(const PlanValue* v, PyObject* callback, int type) {
    const std::uint64_t n = fns::morvane_plan_value_count(v);
    if (n > static_cast<std::uint64_t>(PY_SSIZE_T_MAX)) return PyErr_NoMemory();
    // The list is preallocated with n empty slots. An early return drops it, and list deallocation
    // skips any slots not yet filled.
    PyRef list(PyList_New(static_cast<Py_ssize_t>(n)));
    if (!list) return nullptr;
    for (std::uint64_t k = 0; k < n; ++k) {
        PyObject* item = plan_scalar(child(v, k), callback, type);
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), item);
    }
    return list.release();
}

// Walks a plan result with a PlanShape. record converts one record value against one plan, and
// recurses through record_list and emit for rows that follow a child plan.
class Converter {
public:
    explicit Converter(const PlanShape& shape) : shape_(shape) {}

    PyObject* record(const PlanValue* v, int p) {
        // records nest as deep as the document: a runaway depth raises instead of crashing
        if (Py_EnterRecursiveCall(" while converting a plan result")) return nullptr;
        // p is either 0 from py_plan_convert or a child index validated by build_plan, and plans
        // is never empty, so the index is in range.
        PyObject* out = record_body(v, shape_.plans[static_cast<std::size_t>(p)]);
        Py_LeaveRecursiveCall();
        return out;
    }

private:
    const PlanShape& shape_;

    // Result for a row whose child is absent or does not match: an empty list for modes 2, 5 and
    // 7, otherwise None.
    static PyObject* missing(const PlanShapeRow& r) {
        if (r.mode == 2 || r.mode == 5 || r.mode == 7) return PyList_New(0);
        Py_RETURN_NONE;
    }

    PyObject* scalar(const PlanValue* v, int type) { return plan_scalar(v, shape_.callback, type); }

    // Records of the children [from, to) with `child_plan`; one record stands alone.
    PyObject* record_list(const PlanValue* v, std::uint64_t from, std::uint64_t to,
                          int child_plan) {
        PyRef list(PyList_New(0));
        if (!list) return nullptr;
        for (std::uint64_t k = from; k < to; ++k) {
            PyRef item(record(child(v, k), child_plan));
            if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
        }
        // Both callers pass at least one child, so the range is never empty. A single record comes
        // back as the dict itself rather than a one-item list.
        if (PyList_GET_SIZE(list.get()) == 1) return Py_NewRef(PyList_GET_ITEM(list.get(), 0));
        return list.release();
    }

    // k is the kind of c. Outside mode 7, a list value (kind 2) becomes a list of scalars and any
    // other kind becomes one scalar. In mode 7, each item of c becomes a record when the row has a
    // child plan and the item is of kind 0, and a scalar otherwise.
    PyObject* emit(const PlanValue* c, std::uint32_t k, const PlanShapeRow& r) {
        if (r.mode != 7)
            return k == 2 ? plan_scalar_list(c, shape_.callback, r.type) : scalar(c, r.type);
        const std::uint64_t n = fns::morvane_plan_value_count(c);
        PyRef list(PyList_New(0));
        if (!list) return nullptr;
        for (std::uint64_t j = 0; j < n; ++j) {
            const PlanValue* item = child(c, j);
            PyRef value(r.child_plan >= 0 && fns::morvane_plan_value_kind(item) == 0
                            ? record(item, r.child_plan)
                            : scalar(item, r.type));
            if (!value || PyList_Append(list.get(), value.get()) < 0) return nullptr;
        }
        return list.release();
    }

    // Serves a repeated row with a type by consuming the longest run of children from *i whose
    // type tag equals r.type. With tags 5, 5, 7 from i=0 and r.type 5, the run is [0, 2) and *i
    // ends at 2. An empty run consumes nothing and gives missing(r).
    PyObject* typed_run(const PlanValue* v, std::uint64_t n, std::uint64_t* i,
                        const PlanShapeRow& r) {
        std::uint64_t j = *i;
        while (j < n && fns::morvane_plan_value_type_tag(child(v, j)) == r.type) ++j;
        if (j == *i) return missing(r);
        const PlanValue* c = child(v, *i);
        PyObject* out = nullptr;
        if (r.mode == 3)
            out = record_list(v, *i, j, r.child_plan);
        else if (fns::morvane_plan_value_kind(c) == 2)
            out = plan_scalar_list(c, shape_.callback, r.type);
        else
            out = scalar(c, r.type); // only the run's first value is converted
        *i = j;                      // the whole run is consumed
        return out;
    }

    // Matches the child at *i against a row by kind and name. *i advances only when the child is
    // converted, so an unmatched row leaves that child for the next row.
    PyObject* named_match(const PlanValue* v, std::uint64_t n, std::uint64_t* i,
                          const PlanShapeRow& r) {
        const PlanValue* c = child(v, *i);
        const std::uint32_t k = fns::morvane_plan_value_kind(c);
        const bool match = name_is(c, r.name);
        PyObject* out = nullptr;
        switch (r.mode) {
        case 1:
        case 4:
        case 6:
            // These modes take one named leaf, so a record (kind 0) or a list (kind 2) never
            // matches.
            if (k == 0 || k == 2 || !match) return missing(r);
            out = emit(c, k, r);
            break;
        case 3: {
            // Mode 3 takes a run of consecutive records carrying the row's name. The run always
            // includes the child at *i, so record_list returns a dict for one record and a list
            // for several.
            if (k != 0 || !match) Py_RETURN_NONE;
            std::uint64_t j = *i;
            while (j < n && fns::morvane_plan_value_kind(child(v, j)) == 0 &&
                   name_is(child(v, j), r.name))
                ++j;
            out = record_list(v, *i, j, r.child_plan);
            *i = j;
            return out;
        }
        // Modes 2, 5, 7 and any other value need a list (kind 2). A non-empty list must also fit
        // the mode: for mode 2 its first item carries the row's name, for mode 7 the list itself
        // does, and for the rest its first item is unnamed. An empty list is always taken.
        default: {
            if (k != 2) return missing(r);
            if (fns::morvane_plan_value_count(c) != 0) {
                const PlanValue* first = child(c, 0);
                if (r.mode == 2) {
                    if (!name_is(first, r.name)) return PyList_New(0);
                } else if (r.mode == 7) {
                    if (!match) return missing(r);
                } else if (fns::morvane_plan_value_name(first)) {
                    return missing(r);
                }
            }
            out = emit(c, k, r);
        }
        }
        // On failure *i stays where it was, with the error set.
        if (out) ++*i;
        return out;
    }

    // A unique row's value is stored under its key. A repeated row appends its value to a list
    // under the key, created on first use, so rows sharing a name yield one list in row order.
    static bool set_value(PyObject* children, const PlanShapeRow& r, PyObject* value) {
        if (!r.repeated) return PyDict_SetItem(children, r.key, value) == 0;
        PyObject* list = PyDict_GetItemWithError(children, r.key); // borrowed
        if (!list) {
            if (PyErr_Occurred()) return false;
            PyRef fresh(PyList_New(0));
            if (!fresh || PyDict_SetItem(children, r.key, fresh.get()) < 0) return false;
            list = fresh.get(); // the dict holds it
        }
        return PyList_Append(list, value) == 0;
    }

    // Maps each of the plan's attribute names to the value's attribute text, or to None. Names are
    // matched in order, with one cursor k over the value's attributes that advances only on a
    // match. With plan names id, lang and value attributes lang, id: id gets None, lang matches at
    // k=0, and the value's id is never reached.
    PyObject* attributes(const PlanValue* v, const PlanShapePlan& plan) {
        PyRef dict(PyDict_New());
        if (!dict || plan.attribute_names.empty()) return dict.release();
        const std::uint64_t m = fns::morvane_plan_value_attribute_count(v);
        std::vector<char> names, values;
        std::vector<std::int64_t> name_offsets, value_offsets;
        if (m != 0) {
            // A first call with null buffers reports the size the name and value texts need. Each
            // buffer then gets one byte more than that.
            std::int64_t size = fns::morvane_plan_value_attributes_snapshot(v, nullptr, 0, nullptr,
                                                                            nullptr, 0, nullptr);
            // The bound on m keeps the sizes of the offset vectors from overflowing.
            if (size < 0 || m >= (static_cast<std::uint64_t>(1) << 40)) return PyErr_NoMemory();
            try {
                names.resize(static_cast<std::size_t>(size) + 1);
                values.resize(static_cast<std::size_t>(size) + 1);
                name_offsets.resize(m + 1);
                value_offsets.resize(m + 1);
            } catch (const std::bad_alloc&) {
                return PyErr_NoMemory();
            }
            if (fns::morvane_plan_value_attributes_snapshot(
                    v, names.data(), names.size(), name_offsets.data(), values.data(),
                    values.size(), value_offsets.data()) == -1)
                return PyErr_NoMemory();
        }
        // a text inside its buffer, NUL-terminated there; empty view when it is not
        auto text_at = [](const std::vector<char>& buffer, std::int64_t at, bool* ok) {
            *ok =
                at >= 0 && static_cast<std::size_t>(at) < buffer.size() &&
                std::memchr(buffer.data() + at, '\0', buffer.size() - static_cast<std::size_t>(at));
            return *ok ? std::string_view(buffer.data() + at) : std::string_view();
        };
        std::uint64_t k = 0;
        for (std::size_t a = 0; a < plan.attribute_names.size(); ++a) {
            PyRef entry;
            bool ok = false;
            // text_at sets ok before it is read, since && evaluates left to right. A name offset
            // outside its buffer counts as no match.
            if (k < m && text_at(names, name_offsets[k], &ok) == plan.attribute_names[a] && ok) {
                std::string_view value = text_at(values, value_offsets[k], &ok);
                // A matched name whose value offset lies outside the buffer raises instead of
                // reading past it.
                if (!ok) return raise_error("plan value attributes out of bounds");
                entry = PyRef(PyUnicode_DecodeUTF8(
                    value.data(), static_cast<Py_ssize_t>(value.size()), "replace"));
                ++k;
            } else {
                entry = PyRef(Py_NewRef(Py_None));
            }
            if (!entry || PyDict_SetItem(dict.get(), plan.attribute_keys[a], entry.get()) < 0)
                return nullptr;
        }
        return dict.release();
    }

    // Builds {"attributes": ..., "children": ...} for one record. Rows are tried in order against
    // one cursor i over the value's n children, and once i reaches n every remaining row gets
    // missing(r). Repeated rows with a nonzero type take a typed run; all other rows go through
    // named_match.
    PyObject* record_body(const PlanValue* v, const PlanShapePlan& plan) {
        const std::uint64_t n = fns::morvane_plan_value_count(v);
        PyRef children(PyDict_New());
        if (!children) return nullptr;
        std::uint64_t i = 0;
        for (const PlanShapeRow& r : plan.rows) {
            PyRef value(i >= n                      ? missing(r)
                        : r.repeated && r.type != 0 ? typed_run(v, n, &i, r)
                                                    : named_match(v, n, &i, r));
            if (!value || !set_value(children.get(), r, value.get())) return nullptr;
        }
        PyRef attrs(attributes(v, plan));
        if (!attrs) return nullptr;
        PyRef out(PyDict_New());
        if (!out || PyDict_SetItemString(out.get(), "attributes", attrs.get()) < 0 ||
            PyDict_SetItemString(out.get(), "children", children.get()) < 0)
            return nullptr;
        return out.release();
    }
};

// The plan-value entry points the conversion calls; py_plan_convert checks that all of them are
// bound before walking.
constexpr std::initializer_list<int> kPlanSlots = {slot::morvane_plan_value_kind,
                                                   slot::morvane_plan_value_name,
                                                   slot::morvane_plan_value_type_tag,
                                                   slot::morvane_plan_value_string,
                                                   slot::morvane_plan_value_length,
                                                   slot::morvane_plan_value_position,
                                                   slot::morvane_plan_value_count,
                                                   slot::morvane_plan_value_at,
                                                   slot::morvane_plan_value_int,
                                                   slot::morvane_plan_value_float,
                                                   slot::morvane_plan_value_bool,
                                                   slot::morvane_plan_value_attribute_count,
                                                   slot::morvane_plan_value_attributes_snapshot};

} // namespace

// Takes a sequence of (attr_names, rows) plans and a callback, stored without a check, and returns
// an unnamed capsule that owns the built PlanShape. Any bad plan deletes the shape and raises.
PyObject* py_plan_shape_build(PyObject*, PyObject* args) {
    PyObject* plans = nullptr;
    PyObject* callback = nullptr;
    if (!PyArg_ParseTuple(args, "OO:plan_shape_build", &plans, &callback)) return nullptr;
    PyRef seq(PySequence_Fast(plans, "plans must be a sequence"));
    if (!seq) return nullptr;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(seq.get());
    auto* shape = new (std::nothrow) PlanShape;
    if (!shape) return PyErr_NoMemory();
    shape->callback = Py_NewRef(callback);
    try {
        // Keeps plan 0 present, because py_plan_convert always starts its walk there.
        shape->plans.resize(count > 0 ? static_cast<std::size_t>(count) : 1);
        for (Py_ssize_t p = 0; p < count; ++p)
            if (!build_plan(PySequence_Fast_GET_ITEM(seq.get(), p), count,
                            &shape->plans[static_cast<std::size_t>(p)])) {
                delete shape;
                return nullptr;
            }
    } catch (const std::bad_alloc&) {
        delete shape;
        return PyErr_NoMemory();
    }
    // On success the capsule owns the shape and frees it through destroy_shape. If the capsule
    // cannot be created, the shape is deleted here.
    PyObject* capsule = PyCapsule_New(shape, nullptr, destroy_shape);
    if (!capsule) delete shape;
    return capsule;
}

// Converts the plan result at address into nested dicts, lists and scalars, starting with plan 0
// of the shape.
PyObject* py_plan_convert(PyObject*, PyObject* args) {
    std::uint64_t address = 0;
    PyObject* capsule = nullptr;
    if (!PyArg_ParseTuple(args, "O&O:plan_convert", address_converter, &address, &capsule))
        return nullptr;
    if (!ready(kPlanSlots)) {
        PyErr_SetString(PyExc_RuntimeError, "accelerator not bound");
        return nullptr;
    }
    // GetPointer with a null name accepts only unnamed capsules and sets an error otherwise.
    auto* shape = static_cast<PlanShape*>(PyCapsule_GetPointer(capsule, nullptr));
    if (!shape) return nullptr;
    // Any other unnamed capsule would be read as a shape: only ours are taken.
    if (PyCapsule_GetDestructor(capsule) != destroy_shape) {
        PyErr_SetString(PyExc_ValueError, "not a plan shape capsule");
        return nullptr;
    }
    try {
        // A bad_alloc from the vectors used in attributes during the walk becomes MemoryError
        // here.
        return Converter(*shape).record(
            reinterpret_cast<const PlanValue*>(static_cast<std::uintptr_t>(address)), 0);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

} // namespace morvane::python
