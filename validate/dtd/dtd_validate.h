// Validation of a document against a DTD: element content against the declared content models,
// attribute values against their declared types and defaults, and IDREF/IDREFS against the IDs
// found. The first violation ends the walk; its message and the element's name are returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/runtime/heap.h"
#include "parse/dtd/dtd.h"

namespace morvane::validate {

// The outcome of one check of element children against one content model.
struct ModelVerdict {
    bool valid = true;
    String message; // the reason, when not valid
};

// Checks the names of an element's element children, in order, against the model text of a
// declaration (as the DTD model stores it: the parenthesised group with its indicator).
// Models holding "#PCDATA" get the mixed-content check, others a greedy match that never
// revisits a particle that has matched. `element` names the element in messages. When `steps`
// is given, the number of particle visits the match made is added to it.
ModelVerdict dtd_check_children(std::string_view model, std::string_view element,
                                const Vector<std::string_view>& children,
                                uint64_t* steps = nullptr);

// The first violation found: message and the qualified name of the element where it was met.
struct DtdViolation {
    String message;
    String element;
};

// 1 valid (also a document without root), 0 invalid (*violation filled), -1 when memory ran
// out before the walk could finish (violation->message says so).
int dtd_validate_document(MorvaneDocument* doc, const MorvaneDtd* dtd,
                          DtdViolation* violation) noexcept;

// FNV-1a (32 bits) over the names, each followed by one ',' byte: the key part that stands for a
// list of child names in the cache of model verdicts.
uint32_t dtd_children_hash(const Vector<std::string_view>& children) noexcept;

} // namespace morvane::validate
