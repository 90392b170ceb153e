// Helpers of the plan tests: rows with readable defaults, a plan owner, parsed documents, and a
// one-line rendering of a result tree for comparisons.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"

namespace plan_test {

// Starts from a zero-initialized row, so prefix, namespace URI and predicates stay null or zero
// until a test sets them on the returned copy.
inline PlanChildRow child(const char* name, uint8_t kind, int32_t element_index = 0, uint8_t type_tag = 0) {
    PlanChildRow c{};
    c.name = name;
    c.kind = kind;
    c.element_index = element_index;
    c.type_tag = type_tag;
    c.ns_mode = 2; // any namespace unless a test asks for a test
    return c;
}

inline PlanAttrRow attr(const char* name, uint8_t ns_mode = 0, const char* ns_uri = nullptr) {
    PlanAttrRow a{};
    a.name = name;
    a.ns_mode = ns_mode;
    a.ns_uri = ns_uri;
    return a;
}

// Stores pointers into the given vectors, not copies, so a non-empty vector must still live when
// the rows are built; an empty one becomes a null pointer with count 0, which lets callers pass {}
// temporaries.
inline PlanElementRow row(const char* name, const std::vector<PlanAttrRow>& attrs,
                          const std::vector<PlanChildRow>& children, uint16_t flags = 0) {
    PlanElementRow r{};
    r.name = name;
    r.ns_mode = 2;
    r.attr_count = static_cast<uint32_t>(attrs.size());
    r.attr_rows = attrs.empty() ? nullptr : attrs.data();
    r.child_count = static_cast<uint32_t>(children.size());
    r.child_rows = children.empty() ? nullptr : children.data();
    r.flags = flags;
    return r;
}

// Builds and frees a plan only to return its status; the expectation ties success to a non-null
// plan, so a plan with a non-zero status, or none with status 0, fails the test.
inline int build_status(const std::vector<PlanElementRow>& rows, uint32_t abi = 1) {
    MorvanePlanSpec spec{abi, static_cast<uint32_t>(rows.size()), rows.empty() ? nullptr : rows.data()};
    int status = 99;
    MorvanePlan* p = morvane_plan_build(&spec, &status);
    EXPECT_EQ(p != nullptr, status == 0);
    morvane_plan_free(p);
    return status;
}

// Owns a plan built with ABI 1 until scope end; copying is deleted so no two owners free the same
// plan.
struct Plan {
    MorvanePlan* plan = nullptr;
    explicit Plan(const std::vector<PlanElementRow>& rows) {
        MorvanePlanSpec spec{1, static_cast<uint32_t>(rows.size()), rows.data()};
        int status = 99;
        plan = morvane_plan_build(&spec, &status);
        EXPECT_EQ(status, 0);
    }
    ~Plan() { morvane_plan_free(plan); }
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;
};

// Owns a parsed document until scope end; a parse failure prints the input text beside the failed
// expectation.
struct Doc {
    MorvaneDocument* doc = nullptr;
    explicit Doc(const std::string& xml) {
        int status = 0;
        doc = morvane_parse_string(xml.data(), xml.size(), &status);
        EXPECT_NE(doc, nullptr) << xml;
    }
    ~Doc() { morvane_document_free(doc); }
    Doc(const Doc&) = delete;
    Doc& operator=(const Doc&) = delete;
    MorvaneNode* root() const { return reinterpret_cast<MorvaneNode*>(morvane_document_root(doc)); }
};

// Result of a walk, released at the end of the scope.
struct Result {
    MorvanePlanResult* value = nullptr;
    int status = 99;
    Result(const Plan& p, const Doc& d) { value = morvane_plan_walk(d.doc, d.root(), p.plan, &status); }
    // Adopts a result from another call, such as materialize, so it is still released at scope
    // end.
    explicit Result(MorvanePlanResult* v, int st = 0) : value(v), status(st) {}
    ~Result() { morvane_plan_result_free(value); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
};

// Records R(name a=v: children), texts name="text" (~ for value kind 4), lists name[items],
// markup name<markup>. Names are empty when absent.
inline std::string dump(const PlanValue* v) {
    if (!v) return "null";
    const char* name = morvane_plan_value_name(v);
    const char* s = morvane_plan_value_string(v);
    std::string out;
    // Writes the name, the mark, the string and a closer chosen by the mark's first character: a
    // text named k with string 1 gives k="1", and markup named m gives m<markup>.
    auto text = [&](const char* mark) {
        out += name ? name : "";
        out += mark;
        out += s ? s : "(null)";
        out += mark[0] == '<' ? ">" : "\"";
    };
    switch (morvane_plan_value_kind(v)) {
    case 0: {
        out += "R(";
        out += name ? name : "";
        // The snapshot copies names and values as NUL-terminated strings into the two buffers and
        // each attribute's start offset into no and vo, so names.data() + no[i] reads one
        // attribute's name.
        std::vector<char> names(256), values(256);
        std::vector<int64_t> no(65), vo(65);
        morvane_plan_value_attributes_snapshot(v, names.data(), names.size(), no.data(), values.data(),
                                               values.size(), vo.data());
        for (uint64_t i = 0; i < morvane_plan_value_attribute_count(v); ++i) {
            out += ' ';
            out += names.data() + no[i];
            out += '=';
            out += values.data() + vo[i];
        }
        out += ':';
        for (uint64_t i = 0; i < morvane_plan_value_count(v); ++i) {
            out += ' ';
            out += dump(morvane_plan_value_at(v, i));
        }
        out += ')';
        return out;
    }
    case 1: text("=\""); return out;
    case 4: text("~\""); return out;
    case 3: text("<"); return out;
    // List items are joined by single spaces with none before the first, unlike record children,
    // which each take a leading space after the colon.
    case 2: {
        out += name ? name : "";
        out += '[';
        for (uint64_t i = 0; i < morvane_plan_value_count(v); ++i) {
            if (i) out += ' ';
            out += dump(morvane_plan_value_at(v, i));
        }
        out += ']';
        return out;
    }
    default: return "?";
    }
}

inline std::string serialized(const Plan& p, const PlanValue* v) {
    int status = 99;
    char* text = morvane_plan_serialize(p.plan, v, &status);
    EXPECT_EQ(status, 0);
    std::string out = text ? text : "(null)";
    morvane_free_string(text);
    return out;
}

} // namespace plan_test
