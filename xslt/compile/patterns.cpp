// Template rules and match patterns: splitting a match into alternatives, default priorities
// (XSLT 1.0 section 5.5), the name and attribute keys of the mode indexes, and the fast steps
// that decide most matches without XPath.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <string_view>

#include "xpath/api/compiled.h"
#include "xpath/eval/sets.h"
#include "xslt/compile/records.h"
#include "xslt/compile/stylesheet.h"

namespace morvane::xslt {

namespace {

bool is_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
// Names here are ASCII only: a letter or '_' starts a name, and digits, '-' and '.' may follow.
// Any other byte ends the name.
bool is_name_start(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_name_char(char c) noexcept {
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

std::string_view trim(std::string_view t) noexcept {
    while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
    while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
    return t;
}

// Simple name, element-name key and attribute test of one alternative.
void pattern_keys(MatchPattern* p, std::string_view t) noexcept {
    // A simple name is a whole alternative with no '/', '(', ':', '@' or '[' that fits 63 bytes
    // plus the NUL. For example, "chapter" qualifies but "ns:chapter" does not.
    const bool has_slash = t.find('/') != std::string_view::npos;
    if (!has_slash && t.find_first_of("(:@[") == std::string_view::npos && t.size() < 64) {
        std::memcpy(p->simple_name, t.data(), t.size());
        p->simple_name[t.size()] = '\0';
        p->has_simple_name = 1;
    }
    // n is where the leading name ends; for "item[@type='x']" it is 4. A name followed by '(' or
    // ':' is a function call or prefixed name and gets no element key.
    const std::size_t n = std::min(t.find_first_of("(:@["), t.size());
    // "*" with a predicate or attribute test names no element: such a rule is generic
    if (has_slash || n < 1 || n > 63 || t.substr(0, n) == "*") return;
    if (n < t.size() && t[n] != '@' && t[n] != '[') return;
    std::memcpy(p->element_name, t.data(), n);
    p->element_name[n] = '\0';
    p->has_element_name = 1;
    // [@name='value'] closing the alternative
    std::string_view rest = t.substr(n);
    // Only [@name='value'] or [@name="value"] closing the text gives an attribute key. For
    // "item[@type='x']", rest becomes "type='x']", eq is 4, the quote is ', close is 1, the value
    // is "x", and what follows is exactly "]". The bounds 47 and 95 leave room for the NUL in
    // attr_name and attr_value.
    if (rest.size() < 2 || rest[0] != '[' || rest[1] != '@') return;
    rest.remove_prefix(2);
    const std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos || eq < 1 || eq > 47) return;
    const std::string_view attr = rest.substr(0, eq);
    rest.remove_prefix(eq + 1);
    if (rest.empty() || (rest[0] != '\'' && rest[0] != '"')) return;
    const char quote = rest[0];
    rest.remove_prefix(1);
    const std::size_t close = rest.find(quote);
    if (close == std::string_view::npos || close > 95) return;
    const std::string_view value = rest.substr(0, close);
    if (rest.substr(close + 1) != "]") return;
    std::memcpy(p->attr_name, attr.data(), attr.size());
    p->attr_name[attr.size()] = '\0';
    std::memcpy(p->attr_value, value.data(), value.size());
    p->attr_value[value.size()] = '\0';
    p->has_attr_test = 1;
}

void skip_blanks(const char** p, const char* end) noexcept {
    while (*p < end && (**p == ' ' || **p == '\t')) ++*p;
}

// Only the name belongs to the step; the predicate belongs to the stylesheet's expression table
// and is simply dropped here.
void step_release(PatternStep* step) noexcept {
    heap_free(step->name);
    step->name = nullptr;
    step->predicate = nullptr;
}

} // namespace

double default_priority(const char* text, uint64_t length) noexcept {
    // Empty text, and any text with a '/' or '[', takes 0.5; this is tested before any axis is
    // stripped.
    if (!text || length == 0) return 0.5;
    std::string_view t(text, length);
    if (t.find_first_of("/[") != std::string_view::npos) return 0.5;
    while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
    // One leading child::, attribute:: or @ is removed. So "@*" is judged as "*" and gets -0.5,
    // and "child::para" is judged as "para" and gets 0.
    for (std::string_view axis : {"child::", "attribute::", "@"}) {
        if (t.starts_with(axis)) {
            t.remove_prefix(axis.size());
            break;
        }
    }
    while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
    constexpr std::string_view pi = "processing-instruction(";
    // A processing-instruction test with a quoted literal takes 0; with any other argument, or
    // none, it takes -0.5.
    if (t.starts_with(pi)) {
        const char c = t.size() > pi.size() ? t[pi.size()] : '\0';
        return c == '\'' || c == '"' ? 0 : -0.5;
    }
    while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
    // Text of 128 bytes or more takes 0.5 without further checks.
    if (t.size() >= 128) return 0.5;
    const std::size_t colon = t.find(':');
    // "ns:*" takes -0.25, while a bare "*" or a node kind test takes -0.5.
    if (colon != std::string_view::npos && t.substr(colon + 1) == "*") return -0.25;
    if (t == "*" || t == "node()" || t == "comment()" || t == "text()" ||
        t.starts_with("processing-instruction"))
        return -0.5;
    // Any other parenthesis, such as a key() or id() call, takes 0.5. What remains is a plain or
    // prefixed name, which takes 0.
    if (t.find('(') != std::string_view::npos) return 0.5;
    return 0;
}

bool pattern_step_parse(Stylesheet* s, const char** cursor, const char* end,
                        PatternStep* step) noexcept {
    *step = PatternStep{};
    // Parsing works on a local pointer, so *cursor moves only when the whole step succeeds; every
    // failure leaves it where it was.
    const char* p = *cursor;
    skip_blanks(&p, end);
    if (p >= end) return false;
    // A leading '@' marks an attribute step; the test after it is read as for any other step.
    if (*p == '@') {
        step->is_attribute = 1;
        ++p;
    }
    static constexpr struct {
        std::string_view text;
        StepKind kind;
    } kKinds[] = {{"node(", StepKind::node},
                  {"text(", StepKind::text},
                  {"comment(", StepKind::comment},
                  {"processing-instruction(", StepKind::pi}};
    const std::string_view rest(p, static_cast<std::size_t>(end - p));
    // Kind tests are recognised by their opening text, and their argument must be blank. So
    // "processing-instruction('x')" fails at the ')' check, and the whole pattern then has no fast
    // steps.
    const auto* kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                    [&](const auto& k) { return rest.starts_with(k.text); });
    // kind tests first: their names would otherwise read as element names
    if (kind != std::end(kKinds)) {
        step->kind = kind->kind;
        p += kind->text.size();
        skip_blanks(&p, end);
        if (p >= end || *p != ')') return false;
        ++p;
    } else if (p < end && *p == '*') {
        step->kind = StepKind::name;
        ++p;
    } else if (p < end && is_name_start(*p)) {
        const char* start = p;
        while (p < end && is_name_char(*p)) ++p;
        if (p < end && *p == ':') return false; // prefixed names need the XPath form
        step->kind = StepKind::name;
        // The name is copied to the heap, and the step owns the copy until step_release.
        step->name = heap_strdup(std::string_view(start, static_cast<std::size_t>(p - start)));
        if (!step->name) return false;
    } else {
        return false;
    }
    skip_blanks(&p, end);
    // The predicate ends at the ']' that brings the bracket depth back to zero, so nested
    // predicates stay inside it. If no such bracket exists, the step fails and its name is
    // released.
    if (p < end && *p == '[') {
        const char* open = ++p;
        int depth = 1;
        while (p < end && depth > 0) {
            if (*p == '[')
                ++depth;
            else if (*p == ']')
                --depth;
            if (depth > 0) ++p;
        }
        if (p >= end) {
            step_release(step);
            return false;
        }
        const std::string_view predicate =
            trim(std::string_view(open, static_cast<std::size_t>(p - open)));
        ++p; // the closing bracket
        // Empty predicates and any predicate using position( or last( are not made into fast
        // steps. Other predicates compile through the shared expression table, so identical text
        // reuses one handle.
        if (predicate.empty() || predicate.find("position(") != std::string_view::npos ||
            predicate.find("last(") != std::string_view::npos) {
            step_release(step);
            return false;
        }
        Status status = Status::ok;
        step->predicate = stylesheet_expression(s, predicate.data(), predicate.size(), &status);
        if (!step->predicate) {
            step_release(step);
            return false;
        }
        skip_blanks(&p, end);
    }
    *cursor = p;
    return true;
}

void pattern_steps_free(MatchPattern* pattern) noexcept {
    // Releases each step's name before the array itself; the predicates stay with the expression
    // table.
    for (int32_t i = 0; i < pattern->step_count; ++i) step_release(&pattern->steps[i]);
    heap_free(pattern->steps);
    pattern->steps = nullptr;
    pattern->step_count = 0;
    pattern->steps_usable = 0;
}

void pattern_compile_steps(Stylesheet* s, MatchPattern* pattern, const char* text,
                           uint64_t length) noexcept {
    // Outer whitespace is trimmed first, so a leading '/' is seen.
    const char* p = text;
    const char* end = text + length;
    while (p < end && is_space(*p)) ++p;
    while (end > p && is_space(end[-1])) --end;
    if (p >= end) return;
    pattern->absolute = *p == '/';
    if (pattern->absolute) {
        ++p;
        // "/" alone, and anything starting with "//", get no fast steps, though absolute is still
        // set.
        if (p >= end || *p == '/') return;
    }
    PatternStep parsed[kMaxPatternSteps + 1];
    int count = 0;
    bool ok = true;
    // Steps must be separated by a single '/'. "a/b" gives two steps; "a//b" fails because the
    // second step starts with '/'; a trailing '/' fails at the p + 1 check. A 33rd step also
    // fails.
    while (true) {
        if (count == kMaxPatternSteps || !pattern_step_parse(s, &p, end, &parsed[count])) {
            ok = false;
            break;
        }
        ++count;
        if (p >= end) break;
        if (*p != '/' || p + 1 >= end) {
            ok = false;
            break;
        }
        ++p;
    }
    // Only the last step may carry a predicate; a predicate on an earlier step sends the whole
    // pattern to XPath.
    for (int i = 0; ok && i + 1 < count; ++i) ok = parsed[i].predicate == nullptr;
    if (ok) {
        pattern->steps = static_cast<PatternStep*>(heap_alloc(sizeof(PatternStep) * count));
        ok = pattern->steps != nullptr;
    }
    // On any failure every parsed step is released, and steps, step_count and steps_usable keep
    // their previous values (zero for a new pattern).
    if (!ok) {
        for (int i = 0; i < count; ++i) step_release(&parsed[i]);
        return;
    }
    // The heap array takes over the names parsed into the local array, so they are not released
    // here.
    std::memcpy(pattern->steps, parsed, sizeof(PatternStep) * count);
    pattern->step_count = count;
    pattern->steps_usable = 1;
}

MatchPattern* match_pattern_new(Stylesheet* s, const char* text, uint64_t length,
                                bool* compile_failed) noexcept {
    *compile_failed = false;
    auto* p = record_new<MatchPattern>();
    if (!p) return nullptr;
    Status status = Status::ok;
    // The XPath form is compiled first and decides whether the alternative is accepted at all;
    // fast steps, keys and priority are added only after it succeeds.
    p->compiled = stylesheet_expression(s, text, length, &status);
    // compile_failed separates a syntax error, which the caller reports, from lack of memory.
    if (!p->compiled) {
        *compile_failed = status != Status::no_memory;
        heap_free(p);
        return nullptr;
    }
    const std::string_view t = trim(std::string_view(text, length));
    pattern_compile_steps(s, p, t.data(), t.size());
    pattern_keys(p, t);
    // This sets the default priority; compile_template overwrites it when the element gives a
    // priority that parses.
    p->priority = default_priority(t.data(), t.size());
    return p;
}

void match_pattern_free(MatchPattern* pattern) noexcept {
    // Frees the whole chain, from this alternative to the end.
    while (pattern) {
        MatchPattern* next = pattern->next;
        pattern_steps_free(pattern);
        heap_free(pattern);
        pattern = next;
    }
}

void compile_template(StylesheetCompileContext* ctx, MorvaneElement* e) noexcept {
    const char* match = attribute_value(e, "match");
    const char* name = attribute_value(e, "name");
    // An xsl:template with neither match nor name is skipped without error, while an empty match
    // is an error.
    if (!match && !name) return;
    if (match && !*match) {
        compile_fail(ctx, e, "XTSE0340: the match pattern of xsl:template is empty");
        return;
    }
    auto* rule = record_new<TemplateRule>();
    if (!rule) {
        ctx->failed = 1;
        return;
    }
    rule->name = copy_text(name);
    rule->mode = copy_text(attribute_value(e, "mode"));
    rule->precedence = ctx->module; // the module's number once the compile ends
    rule->namespaces = shared_namespace_set(ctx, e);
    rule->body = compile_body(ctx, e);
    bool explicit_priority = false;
    double priority = 0;
    // std::from_chars accepts neither leading blanks nor '+', so both are skipped first. If no
    // number can be read, explicit_priority stays false and every alternative keeps its default
    // priority.
    if (const char* pr = attribute_value(e, "priority"); pr && *pr) {
        const char* start = pr;
        while (*start == ' ' || *start == '\t') ++start;
        if (*start == '+') ++start;
        const auto r = std::from_chars(start, start + std::strlen(start), priority);
        explicit_priority = r.ec == std::errc();
    }
    MatchPattern** tail = &rule->patterns;
    int alternatives = 0;
    // Each alternative becomes its own MatchPattern, chained in text order through tail. A failing
    // alternative is reported and left out, yet the rule is still appended; the failure mark on
    // ctx decides the stylesheet's fate.
    split_alternatives(match, [&](const char* text, uint64_t length) {
        bool failed = false;
        MatchPattern* p = match_pattern_new(ctx->stylesheet, text, length, &failed);
        if (!p && failed) {
            compile_fail(ctx, e,
                         "XTSE0340: the match pattern '%.*s%s' of xsl:template does not compile: "
                         "%s",
                         quoted_length(length), text, quoted_tail(length), last_message());
            return;
        }
        if (!p) {
            ctx->failed = 1; // lost for memory
            return;
        }
        if (explicit_priority) p->priority = priority;
        *tail = p;
        tail = &p->next;
        ++alternatives;
    });
    // Only a rule with exactly one alternative gets a simple name. The pointer goes into that
    // pattern, so it lives as long as rule->patterns.
    if (alternatives == 1 && rule->patterns->has_simple_name) {
        rule->simple_name = rule->patterns->simple_name;
        rule->simple_priority = rule->patterns->priority;
    }
    Stylesheet* s = ctx->stylesheet;
    // Rules stay in declaration order across all modules, and position counts the rules before
    // this one.
    rule->position = s->template_count;
    if (s->templates_last)
        s->templates_last->next = rule;
    else
        s->templates = rule;
    s->templates_last = rule;
    ++s->template_count;
}

void template_rule_free(TemplateRule* rule) noexcept {
    if (!rule) return;
    // Frees the patterns, strings and body the rule owns; compiled XPath handles and the namespace
    // set stay with the stylesheet.
    match_pattern_free(rule->patterns);
    heap_free(rule->name);
    heap_free(rule->mode);
    instruction_list_free(rule->body);
    heap_free(rule);
}

} // namespace morvane::xslt
