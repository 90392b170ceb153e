// The constant table of instruction handlers, indexed by instruction type. It is filled at
// compile time, so runs on any thread read a complete table. Types whose handlers are not part
// of the processor yet, and the types only their containing instruction reads, have no entry:
// the run skips them.
#include <array>
#include <utility>

#include "xslt/instructions/instructions.h"
#include "xslt/output/result_output.h"
#include "xslt/run/run.h"

namespace morvane::xslt {

namespace {

// Type 21 is never compiled; it does nothing.
int exec_nothing(XsltRun*, const XsltInstruction*, MorvaneNode*) noexcept {
    return 0;
}

// Maps one instruction type to its handler; being constexpr, it can be evaluated at compile time,
// which is how the table below gets filled before any run reads it.
constexpr InstructionHandler handler_of(InstructionType type) noexcept {
    switch (type) {
    case InstructionType::literal_element:
        return exec_literal_element;
    case InstructionType::text:
        return exec_text;
    case InstructionType::for_each_group:
        return exec_for_each_group;
    case InstructionType::merge:
        return exec_merge;
    case InstructionType::number:
        return exec_number;
    // The unused type gets a real, non-null handler rather than a null entry, so its slot holds a
    // callable function.
    case InstructionType::unused:
        return exec_nothing;
    case InstructionType::for_each:
        return exec_for_each;
    case InstructionType::call_template:
        return exec_call_template;
    case InstructionType::apply_templates:
        return exec_apply_templates;
    case InstructionType::apply_imports:
        return exec_apply_imports;
    case InstructionType::iterate:
        return exec_iterate;
    case InstructionType::next_iteration:
        return exec_next_iteration;
    case InstructionType::break_:
        return exec_break;
    case InstructionType::next_match:
        return exec_next_match;
    case InstructionType::value_of:
        return exec_value_of;
    case InstructionType::sequence:
        return exec_sequence;
    case InstructionType::if_:
        return exec_if;
    case InstructionType::choose:
        return exec_choose;
    case InstructionType::copy_of:
        return exec_copy_of;
    case InstructionType::copy:
        return exec_copy;
    case InstructionType::element:
        return exec_element;
    case InstructionType::attribute:
        return exec_attribute;
    case InstructionType::comment:
        return exec_comment;
    case InstructionType::processing_instruction:
        return exec_processing_instruction;
    case InstructionType::message:
        return exec_message;
    case InstructionType::func_result:
        return exec_func_result;
    case InstructionType::evaluate:
        return exec_evaluate;
    case InstructionType::analyze_string:
        return exec_analyze_string;
    case InstructionType::try_:
        return exec_try;
    // These three types share one handler, exec_body, so their slots in the table hold the same
    // function pointer.
    case InstructionType::fork:
    case InstructionType::document:
    case InstructionType::other:
        return exec_body;
    case InstructionType::where_populated:
        return exec_where_populated;
    case InstructionType::namespace_:
        return exec_namespace;
    case InstructionType::result_document:
        return exec_result_document;
    // Every type without a case lands here, and its slot holds nullptr; these null entries are the
    // ones the run skips, so a caller must test for null before calling.
    default:
        return nullptr;
    }
}

// Expands handler_of once per index through the pack, casting each index to an InstructionType, so
// slot k holds handler_of(InstructionType(k)); for example, slot 3 holds the handler of the type
// whose value is 3.
template <std::size_t... I> constexpr auto make_table(std::index_sequence<I...>) noexcept {
    return std::array<InstructionHandler, sizeof...(I)>{
        handler_of(static_cast<InstructionType>(I))...};
}

// kInstructionTypeCount sets the table size, so a type whose value is kInstructionTypeCount or
// more has no slot.
constexpr auto kTable = make_table(std::make_index_sequence<kInstructionTypeCount>());

} // namespace

// Only the first element's address is exported and it carries no size, so any index used with it
// must stay below kInstructionTypeCount.
const InstructionHandler* const kXsltHandlers = kTable.data();

} // namespace morvane::xslt
