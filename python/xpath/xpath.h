// What the evaluation functions share: result conversion and the variable-set builder.
#pragma once

#include "module/accel.h"

namespace morvane::python {

// Slots that convert_result() calls.
inline constexpr std::initializer_list<int> kConvertSlots = {
    slot::morvane_xpath_result_type,      slot::morvane_xpath_result_count,
    slot::morvane_xpath_result_get_nodes, slot::morvane_xpath_result_free,
    slot::morvane_xpath_result_number,    slot::morvane_xpath_result_boolean,
    slot::morvane_xpath_result_string,    slot::morvane_free_string};

// The Python value of `result`: a list of element objects, bool, float or str; a result that
// holds anything but elements, or a function item, raises with the error class (None stays the
// answer of a failed evaluation, given before this is called). `result` is released, except
// when some of its elements lie outside the tree of `source` (built by the expression): then it
// is kept with the document's element registry while an element object names a node of a tree
// it built. A null `source` means the evaluation already keeps what it builds with the document.
PyObject* convert_result(MorvaneXpathResult* result, PyObject* document,
                         MorvaneDocument* source);

// A new variable set from [name, kind, value, ...] (kind 0 boolean, 1 number, 2 string); null
// without error for None. False with an error raised when a triple cannot be bound.
bool build_variable_set(PyObject* vars_flat, MorvaneXpathVariableSet** out);

} // namespace morvane::python
