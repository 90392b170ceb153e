// The declaration parser: reads markup declarations, parameter-entity references, comments,
// processing instructions and conditional sections into a MorvaneDtd. It is tolerant: a
// declaration it cannot read sets the DTD's error flag and is skipped. Parameter entities are
// read from an explicit stack of texts (no recursion), bounded in depth and in the bytes they
// bring in; a loop stops the read with a message.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/runtime/thread_state.h"
#include "core/text/entity_expand.h"
#include "core/text/entity_refs.h"
#include "parse/dtd/dtd.h"

namespace morvane::dtd {

namespace {

inline bool is_ws(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
// Name bytes of declarations: ASCII letters and digits, '-', '.', ':', '_' and any byte of a
// multi-byte UTF-8 sequence.
inline bool is_name(char c) noexcept {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
           u == '-' || u == '.' || u == ':' || u == '_' || u >= 0x80;
}

int shown(std::string_view s) noexcept {
    return static_cast<int>(s.size() > 80 ? 80 : s.size());
}

// One text being read: the caller's, or a parameter entity's replacement text.
struct Frame {
    const char* p;
    const char* end;
    std::string_view entity; // empty for the caller's text
    int open_includes;       // INCLUDE sections opened in this text and not yet closed
};

// A small cursor over one declaration's text (the bytes between its keyword and its '>').
struct Cursor {
    const char* p;
    const char* end;
    bool at_end() const noexcept { return p >= end; }
    void ws() noexcept {
        while (p < end && is_ws(*p)) ++p;
    }
    bool lit(std::string_view s) noexcept {
        if (static_cast<std::size_t>(end - p) < s.size() || std::memcmp(p, s.data(), s.size()))
            return false;
        p += s.size();
        return true;
    }
    std::string_view name() noexcept {
        ws();
        const char* b = p;
        while (p < end && is_name(*p)) ++p;
        return {b, static_cast<std::size_t>(p - b)};
    }
    // A quoted literal's content; false (cursor unchanged) when no quote starts here or the
    // literal is not closed.
    bool quoted(std::string_view* out) noexcept {
        ws();
        if (p >= end || (*p != '"' && *p != '\'')) return false;
        const char* close = static_cast<const char*>(
            std::memchr(p + 1, *p, static_cast<std::size_t>(end - p - 1)));
        if (!close) return false;
        *out = {p + 1, static_cast<std::size_t>(close - p - 1)};
        p = close + 1;
        return true;
    }
};

// What spends the expansion budget, as its message names it.
constexpr char kParameterEntities[] = "parameter entities";
constexpr char kAttributeDefaults[] = "attribute defaults";

class Parser {
public:
    Parser(MorvaneDtd* dtd, std::string_view text, Budget budget) noexcept
        : d_(dtd), text_(text), spent_(budget.spent ? budget.spent : &dtd->own_spent),
          limit_(budget.spent ? budget.limit : own_limit(text.size())) {}

    Status run() noexcept {
        try {
            frames_.push_back({text_.data(), text_.data() + text_.size(), {}, 0});
            while (!frames_.empty() && status_ == Status::ok) step();
        } catch (const std::bad_alloc&) {
            return Status::no_memory;
        }
        return status_;
    }

private:
    MorvaneDtd* d_;
    std::string_view text_;
    uint64_t* spent_;
    uint64_t limit_;
    Vector<Frame> frames_;
    Status status_ = Status::ok;
    std::size_t complaints_ = 0;  // malformed() calls so far
    bool kept_reference_ = false; // expand() left a reference it could not replace

    // A DTD read on its own may bring in 64 MiB beyond its size, or 100 times its size when
    // that is less: the same limits as general-entity expansion.
    static uint64_t own_limit(std::size_t n) noexcept {
        ExpansionBudget b;
        b.input_total = n;
        return b.output_limit();
    }

    // Where to report a problem: the byte itself when it lies in the caller's text, else the
    // point the caller's text had reached (just after the reference that led there).
    std::size_t offset_of(const char* at) const noexcept {
        if (at >= text_.data() && at <= text_.data() + text_.size())
            return static_cast<std::size_t>(at - text_.data());
        return frames_.empty() ? 0 : static_cast<std::size_t>(frames_[0].p - text_.data());
    }

    void note(const char* at, const char* format, va_list args) noexcept {
        if (d_->message[0]) return; // the first problem stands
        std::vsnprintf(d_->message, sizeof d_->message, format, args);
        d_->error_offset = offset_of(at);
    }
    void malformed(const char* at, const char* format, ...) noexcept
        __attribute__((format(printf, 3, 4))) {
        d_->error = true;
        ++complaints_;
        va_list args;
        va_start(args, format);
        note(at, format, args);
        va_end(args);
    }
    void stop(const char* at, const char* format, ...) noexcept
        __attribute__((format(printf, 3, 4))) {
        if (status_ != Status::ok) return;
        d_->fatal = true;
        d_->message[0] = '\0'; // a limit outranks any earlier tolerant complaint
        va_list args;
        va_start(args, format);
        note(at, format, args);
        va_end(args);
        status_ = Status::parse_error;
    }
    // Charges `n` bytes brought in by `what` ("parameter entities", "attribute defaults") to
    // the budget; the message names what spent it.
    bool charge(std::size_t n, const char* at, const char* what) noexcept {
        if (n > limit_ || *spent_ > limit_ - n) {
            d_->limit = true;
            stop(at, "%s bring in more than %llu bytes", what,
                 static_cast<unsigned long long>(limit_));
            return false;
        }
        *spent_ += n;
        return true;
    }

    // The text of parameter entity `name` (internal, or external through the caller's loader),
    // charged to the budget. False when there is none to use; status_ tells a fatal failure.
    bool entity_text(std::string_view name, const char* at, std::string_view* out) {
        auto it = d_->parameter_entities.find(name);
        if (it == d_->parameter_entities.end()) return false;
        const Entity* e = it->second;
        if (e->kind == EntityKind::internal) {
            if (!e->value) return false;
            if (!charge(e->value_length, at, kParameterEntities)) return false;
            *out = {e->value, e->value_length};
            return true;
        }
        if (!e->system_id || !d_->loader) return false;
        std::size_t length = 0;
        char* loaded = d_->loader(d_->loader_user, e->system_id, &length);
        if (!loaded) return false;
        struct Release {
            char* p;
            ~Release() { hook_free(p); }
        } release{loaded};
        if (!charge(length, at, kParameterEntities)) return false;
        // line ends normalised as for any parsed text (XML 1.0 section 2.11)
        char* copy = static_cast<char*>(d_->arena->alloc(length + 1));
        if (!copy) throw std::bad_alloc();
        std::size_t w = 0;
        for (std::size_t r = 0; r < length; ++r) {
            char c = loaded[r];
            if (c == '\r') {
                if (r + 1 < length && loaded[r + 1] == '\n') ++r;
                c = '\n';
            }
            copy[w++] = c;
        }
        copy[w] = '\0';
        *out = {copy, w};
        return true;
    }

    // A reference "%name;" at p (p[0] == '%'): the name, or empty when p starts none.
    static std::string_view pe_reference(const char* p, const char* end) noexcept {
        const char* q = p + 1;
        while (q < end && is_name(*q)) ++q;
        if (q == p + 1 || q >= end || *q != ';') return {};
        return {p + 1, static_cast<std::size_t>(q - p - 1)};
    }

    // Replaces the parameter-entity references of `in` by their texts, again inside those
    // texts, into `out`. In a declaration, references inside quoted literals are left alone
    // and each text is padded with a space on either side (XML 1.0 section 4.4.8); in an
    // entity value every reference counts and nothing is added. False when nothing was
    // replaced or a limit stopped the read.
    bool expand(std::string_view in, bool declaration, String& out) {
        struct Level {
            const char* p;
            const char* end;
            std::string_view name;
        };
        Vector<Level> levels;
        levels.push_back({in.data(), in.data() + in.size(), {}});
        bool replaced = false;
        char quote = 0;
        while (!levels.empty()) {
            Level& l = levels.back();
            if (l.p >= l.end) {
                if (declaration && levels.size() > 1) out += ' ';
                levels.pop_back();
                continue;
            }
            const char c = *l.p;
            if (declaration && (c == '"' || c == '\'')) {
                if (!quote)
                    quote = c;
                else if (quote == c)
                    quote = 0;
            }
            std::string_view name;
            if (c != '%' || quote || (name = pe_reference(l.p, l.end)).empty()) {
                out += c;
                ++l.p;
                continue;
            }
            const char* at = l.p;
            l.p += name.size() + 2;
            bool loop = on_stack(name);
            for (const Level& open : levels) loop = loop || open.name == name;
            {
                if (loop) {
                    stop(at, "parameter entity %%%.*s; refers to itself", shown(name),
                         name.data());
                    return false;
                }
            }
            if (levels.size() + frames_.size() > kMaxParameterNesting + 1) {
                d_->limit = true;
                stop(at, "parameter entities nested more than %zu deep", kMaxParameterNesting);
                return false;
            }
            std::string_view text;
            if (!entity_text(name, at, &text)) {
                if (status_ != Status::ok) return false;
                out.append(at, name.size() + 2); // not to be had: kept as written
                kept_reference_ = true;
                continue;
            }
            replaced = true;
            if (declaration) out += ' ';
            levels.push_back({text.data(), text.data() + text.size(), name});
        }
        return replaced;
    }

    // The parameter entity being read loops back to `name`.
    bool on_stack(std::string_view name) const noexcept {
        for (const Frame& f : frames_)
            if (f.entity == name) return true;
        return false;
    }

    // One step of the main loop: white space, one declaration, comment, instruction, reference
    // or section boundary of the innermost text.
    void step() {
        Frame& f = frames_.back();
        while (f.p < f.end && is_ws(*f.p)) ++f.p;
        if (f.p >= f.end) {
            if (f.open_includes > 0) malformed(f.p, "INCLUDE section not closed");
            frames_.pop_back();
            return;
        }
        const char* p = f.p;
        const std::size_t left = static_cast<std::size_t>(f.end - p);
        auto at = [&](std::string_view s) {
            return left >= s.size() && std::memcmp(p, s.data(), s.size()) == 0;
        };
        if (at("<!--")) {
            std::string_view rest(p + 4, left - 4);
            std::size_t close = rest.find("-->");
            if (close == std::string_view::npos) {
                malformed(p, "comment not terminated");
                f.p = f.end;
            } else {
                f.p = p + 4 + close + 3;
            }
            return;
        }
        if (at("<?")) {
            std::string_view rest(p + 2, left - 2);
            std::size_t close = rest.find("?>");
            f.p = close == std::string_view::npos ? f.end : p + 2 + close + 2;
            return;
        }
        if (*p == '%') {
            reference(f);
            return;
        }
        if (at("<![")) {
            conditional(f);
            return;
        }
        if (at("]]>") && f.open_includes > 0) {
            --f.open_includes;
            f.p = p + 3;
            return;
        }
        static const struct {
            std::string_view keyword;
            void (Parser::*read)(Cursor&, const char*);
        } kDecls[] = {{"<!ENTITY", &Parser::entity_decl},
                      {"<!ELEMENT", &Parser::element_decl},
                      {"<!ATTLIST", &Parser::attlist_decl},
                      {"<!NOTATION", &Parser::notation_decl}};
        for (const auto& d : kDecls) {
            if (!at(d.keyword)) continue;
            const std::string_view kind = d.keyword.substr(2);
            const char* body = p + d.keyword.size();
            const char* gt = decl_end(body, f.end);
            if (!gt) {
                malformed(p, "%.*s declaration not terminated", shown(kind), kind.data());
                f.p = f.end;
                return;
            }
            // without its '>' a declaration ends where the next markup begins, which is read
            // next
            const bool unterminated = *gt == '<';
            f.p = unterminated ? gt : gt + 1; // before anything below may add a frame
            std::string_view decl(body, static_cast<std::size_t>(gt - body));
            String expanded;
            const std::size_t complaints = complaints_;
            kept_reference_ = false;
            Cursor c{body, gt};
            // a '%' right after ENTITY marks a parameter entity, not a reference
            if (std::memchr(body, '%', decl.size()) && expand(decl, true, expanded))
                c = Cursor{expanded.data(), expanded.data() + expanded.size()};
            if (status_ != Status::ok) return;
            (this->*d.read)(c, p);
            if (status_ != Status::ok || complaints_ != complaints) return;
            // XML 1.0 productions 45, 52, 71, 82: white space and '>' end a declaration (one
            // that holds a parameter entity the caller did not supply cannot be judged)
            c.ws();
            if (!c.at_end() && !kept_reference_) {
                const char* stop = c.p;
                while (stop < c.end && !is_ws(*stop)) ++stop;
                malformed(c.p, "%.*s declaration: '%.*s' where '>' was expected", shown(kind),
                          kind.data(), shown({c.p, static_cast<std::size_t>(stop - c.p)}), c.p);
            } else if (unterminated) {
                malformed(gt, "%.*s declaration: '<' where '>' was expected", shown(kind),
                          kind.data());
            }
            return;
        }
        // anything else (stray text, an unknown declaration): skipped through its '>'
        const char* gt = static_cast<const char*>(std::memchr(p, '>', left));
        f.p = gt ? gt + 1 : f.end;
    }

    // The '>' that ends a declaration whose body starts at p (quoted literals may hold '>'),
    // or the '<' of the next markup when the '>' is missing.
    static const char* decl_end(const char* p, const char* end) noexcept {
        while (p < end) {
            if (*p == '>' || *p == '<') return p;
            if (*p == '"' || *p == '\'') {
                const char* close = static_cast<const char*>(
                    std::memchr(p + 1, *p, static_cast<std::size_t>(end - p - 1)));
                if (!close) return nullptr;
                p = close + 1;
                continue;
            }
            ++p;
        }
        return nullptr;
    }

    // "%name;" between declarations: the entity's text is read next, in a frame of its own.
    // Frames are taken one after another, so any number of references in sequence apply;
    // only their nesting is limited.
    void reference(Frame& f) {
        const char* p = f.p;
        std::string_view name = pe_reference(p, f.end);
        if (name.empty()) {
            malformed(p, "malformed parameter-entity reference");
            const char* semi =
                static_cast<const char*>(std::memchr(p, ';', static_cast<std::size_t>(f.end - p)));
            f.p = semi ? semi + 1 : f.end;
            return;
        }
        f.p = p + name.size() + 2;
        if (on_stack(name)) {
            stop(p, "parameter entity %%%.*s; refers to itself", shown(name), name.data());
            return;
        }
        if (frames_.size() > kMaxParameterNesting) {
            d_->limit = true;
            stop(p, "parameter entities nested more than %zu deep", kMaxParameterNesting);
            return;
        }
        std::string_view text;
        if (!entity_text(name, p, &text)) return; // undeclared or not to be had: nothing
        frames_.push_back({text.data(), text.data() + text.size(), name, 0});
    }

    // "<![ keyword [": INCLUDE is read in place (its "]]>" closes it later); IGNORE and any
    // other keyword skip to the matching "]]>", nested sections counted.
    void conditional(Frame& f) {
        const char* start = f.p;
        Cursor c{start + 3, f.end};
        c.ws();
        std::string_view keyword;
        if (!c.at_end() && *c.p == '%') {
            std::string_view name = pe_reference(c.p, c.end);
            if (!name.empty()) {
                c.p += name.size() + 2;
                std::string_view text;
                if (entity_text(name, start, &text)) {
                    while (!text.empty() && is_ws(text.front())) text.remove_prefix(1);
                    while (!text.empty() && is_ws(text.back())) text.remove_suffix(1);
                    keyword = text;
                }
                if (status_ != Status::ok) return;
            }
        } else {
            keyword = c.name();
        }
        c.ws();
        if (c.at_end() || *c.p != '[') {
            malformed(start, "'[' expected after the keyword of a conditional section");
            f.p = c.p;
            return;
        }
        ++c.p;
        if (keyword == "INCLUDE") {
            ++f.open_includes;
            f.p = c.p;
            return;
        }
        if (keyword != "IGNORE") malformed(start, "conditional section keyword is not INCLUDE or IGNORE");
        int depth = 1;
        const char* q = c.p;
        while (f.end - q >= 3) {
            if (q[0] == '<' && q[1] == '!' && q[2] == '[') {
                ++depth;
                q += 3;
            } else if (q[0] == ']' && q[1] == ']' && q[2] == '>') {
                q += 3;
                if (--depth == 0) break;
            } else {
                ++q;
            }
        }
        if (depth) {
            malformed(start, "IGNORE section not closed");
            f.p = f.end;
            return;
        }
        f.p = q;
    }

    template <class T>
    T* make() {
        T* t = d_->arena->make<T>();
        if (!t) throw std::bad_alloc();
        return t;
    }
    const char* copy(std::string_view s) {
        const char* c = d_->arena->copy(s);
        if (!c) throw std::bad_alloc();
        return c;
    }
    std::string_view copy_name(std::string_view s) { return {copy(s), s.size()}; }

    // Entity value (XML 1.0 section 4.5): parameter-entity references replaced, then character
    // references, in one pass, so "&#38;#65;" gives "&#65;"; general-entity references stay.
    // Line ends become LF.
    const char* entity_value(std::string_view literal, std::size_t* length) {
        String expanded;
        if (std::memchr(literal.data(), '%', literal.size()) && expand(literal, false, expanded))
            literal = expanded;
        if (status_ != Status::ok) return nullptr;
        String out;
        out.reserve(literal.size());
        const bool strict = thread_state().strict_mode != 0;
        for (std::size_t i = 0; i < literal.size();) {
            char c = literal[i];
            if (c == '\r') {
                out += '\n';
                i += i + 1 < literal.size() && literal[i + 1] == '\n' ? 2 : 1;
                continue;
            }
            if (c == '&' && i + 1 < literal.size() && literal[i + 1] == '#') {
                ParsedRef r = parse_reference(literal.data() + i, literal.data() + literal.size());
                char bytes[4];
                std::size_t n = r.kind == RefKind::character ? decode_character_ref(r, strict, bytes)
                                                              : 0;
                if (n && !r.unterminated) {
                    out.append(bytes, n);
                    i += r.length;
                    continue;
                }
            }
            out += c;
            ++i;
        }
        *length = out.size();
        return copy(out);
    }

    void entity_decl(Cursor& c, const char* decl) {
        c.ws();
        bool parameter = false;
        if (c.p + 1 < c.end && *c.p == '%' && is_ws(c.p[1])) {
            parameter = true;
            ++c.p;
        }
        std::string_view name = c.name();
        if (name.empty()) return malformed(decl, "entity name expected");
        auto& table = parameter ? d_->parameter_entities : d_->entities;
        Entity e{};
        e.parameter = parameter;
        std::string_view literal;
        c.ws();
        if (c.lit("SYSTEM")) {
            e.kind = EntityKind::external;
            if (c.quoted(&literal)) e.system_id = copy(literal);
        } else if (c.lit("PUBLIC")) {
            e.kind = EntityKind::external;
            if (c.quoted(&literal)) e.public_id = copy(literal);
            if (c.quoted(&literal)) e.system_id = copy(literal);
        } else if (c.quoted(&literal)) {
            e.kind = EntityKind::internal;
            if (!table.count(name)) e.value = entity_value(literal, &e.value_length);
            if (status_ != Status::ok) return;
        } else {
            return malformed(decl, "entity %.*s: value or external identifier expected",
                             shown(name), name.data());
        }
        if (e.kind == EntityKind::external) {
            if (!e.system_id)
                return malformed(decl, "entity %.*s: system literal expected", shown(name),
                                 name.data());
            c.ws();
            if (c.lit("NDATA")) {
                std::string_view notation = c.name();
                if (notation.empty())
                    return malformed(decl, "entity %.*s: notation name expected after NDATA",
                                     shown(name), name.data());
                e.notation = copy(notation);
            }
        }
        if (table.count(name)) return; // the first declaration binds (XML 1.0 section 4.2)
        e.name = copy_name(name);
        auto* stored = make<Entity>();
        *stored = e;
        table.emplace(stored->name, stored);
    }

    void element_decl(Cursor& c, const char* decl) {
        std::string_view name = c.name();
        if (name.empty()) return malformed(decl, "element name expected");
        ElementDecl e{};
        c.ws();
        if (c.lit("EMPTY")) {
            e.type = ContentType::empty;
        } else if (c.lit("ANY")) {
            e.type = ContentType::any;
        } else if (!c.at_end() && *c.p == '(') {
            const char* open = c.p;
            int depth = 0;
            for (; c.p < c.end; ++c.p) {
                if (*c.p == '(') ++depth;
                if (*c.p == ')' && --depth == 0) break;
            }
            if (c.p >= c.end)
                return malformed(decl, "element %.*s: content model not closed", shown(name),
                                 name.data());
            ++c.p;
            if (!c.at_end() && (*c.p == '*' || *c.p == '+' || *c.p == '?')) ++c.p;
            std::string_view model(open, static_cast<std::size_t>(c.p - open));
            e.model = copy(model);
            e.type = model.find("#PCDATA") != std::string_view::npos ? ContentType::mixed
                                                                     : ContentType::children;
        } else {
            e.type = ContentType::any;
        }
        if (d_->elements.count(name)) return;
        e.name = copy_name(name);
        auto* stored = make<ElementDecl>();
        *stored = e;
        d_->elements.emplace(stored->name, stored);
    }

    void notation_decl(Cursor& c, const char* decl) {
        std::string_view name = c.name();
        if (name.empty()) return malformed(decl, "notation name expected");
        Notation n{};
        std::string_view literal;
        c.ws();
        if (c.lit("SYSTEM")) {
            if (c.quoted(&literal)) n.system_id = copy(literal);
        } else if (c.lit("PUBLIC")) {
            if (c.quoted(&literal)) n.public_id = copy(literal);
            if (c.quoted(&literal)) n.system_id = copy(literal);
        } else {
            return malformed(decl, "notation %.*s: SYSTEM or PUBLIC expected", shown(name),
                             name.data());
        }
        if (d_->notations.count(name)) return;
        n.name = copy_name(name);
        auto* stored = make<Notation>();
        *stored = n;
        d_->notations.emplace(stored->name, stored);
    }

    // The default as documents read it (XML 1.0 section 3.3.3): white space characters become
    // spaces, references are expanded with the entities declared so far, and values of a
    // tokenized type are trimmed and collapsed.
    const char* normalized_default(std::string_view name, std::string_view literal, bool tokenized,
                                   std::size_t* length, std::size_t* growth) {
        String text(literal);
        for (std::size_t i = 0, w = 0;; ++i) {
            if (i == text.size()) {
                text.resize(w);
                break;
            }
            char ch = text[i];
            if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
            text[w++] = is_ws(ch) ? ' ' : ch;
        }
        if (text.find('&') != String::npos) {
            std::size_t n = 0;
            ExpansionBudget budget;
            char* expanded = expand_entities(text, dtd_entity_lookup(d_), &budget, &n,
                                             ExpandMode::attribute_value);
            if (!expanded) { // a loop, the budget, or a bad reference in strict mode
                const char* why = morvane_last_error();
                stop(nullptr, "default of attribute %.*s: %s", shown(name), name.data(),
                     why ? why : "references cannot be expanded");
                return nullptr;
            }
            struct Free {
                char* p;
                ~Free() { heap_free(p); }
            } release{expanded};
            if (!charge(n, nullptr, kAttributeDefaults)) return nullptr;
            *growth = n > text.size() ? n - text.size() : 0;
            text.assign(expanded, n);
        }
        std::size_t n = text.size();
        char* out = static_cast<char*>(d_->arena->alloc(n + 1));
        if (!out) throw std::bad_alloc();
        std::memcpy(out, text.data(), n);
        if (tokenized) n = collapse_spaces(out, n);
        out[n] = '\0';
        *length = n;
        return out;
    }

    void attlist_decl(Cursor& c, const char* decl) {
        std::string_view element = c.name();
        if (element.empty()) return malformed(decl, "element name expected in an attribute list");
        for (;;) {
            std::string_view name = c.name();
            if (name.empty()) return; // the list ends here
            AttributeDecl a{};
            a.kind = DefaultKind::implied;
            std::string_view type = "CDATA";
            c.ws();
            if (!c.at_end() && *c.p == '(') {
                const char* close = static_cast<const char*>(
                    std::memchr(c.p, ')', static_cast<std::size_t>(c.end - c.p)));
                if (!close)
                    return malformed(decl, "attribute %.*s: enumeration not closed", shown(name),
                                     name.data());
                type = std::string_view(c.p + 1, static_cast<std::size_t>(close - c.p - 1));
                c.p = close + 1;
            } else {
                const char* b = c.p;
                while (!c.at_end() && !is_ws(*c.p) && *c.p != '#' && *c.p != '"' && *c.p != '\'')
                    ++c.p;
                if (c.p > b) type = std::string_view(b, static_cast<std::size_t>(c.p - b));
                if (type == "NOTATION") { // its list of notations follows
                    c.ws();
                    if (!c.at_end() && *c.p == '(') {
                        const char* close = static_cast<const char*>(
                            std::memchr(c.p, ')', static_cast<std::size_t>(c.end - c.p)));
                        c.p = close ? close + 1 : c.end;
                    }
                }
            }
            a.tokenized = type != "CDATA";
            std::string_view literal;
            bool has_value = false;
            c.ws();
            if (c.lit("#REQUIRED")) {
                a.kind = DefaultKind::required;
            } else if (c.lit("#IMPLIED")) {
                a.kind = DefaultKind::implied;
            } else if (c.lit("#FIXED")) {
                a.kind = DefaultKind::fixed;
                has_value = c.quoted(&literal);
            } else if (!c.at_end() && *c.p == '#') {
                ++c.p;
                (void)c.name(); // an unknown keyword: left #IMPLIED
            } else if (c.quoted(&literal)) {
                a.kind = DefaultKind::value;
                has_value = true;
            }
            if (!is_ws_or_end(c)) {
                // junk after the default: the rest of the list cannot be trusted
                return malformed(decl, "attribute %.*s: malformed definition", shown(name),
                                 name.data());
            }
            String key(element);
            key += '\0';
            key += name;
            if (d_->attributes.count(std::string_view(key))) continue; // the first one binds
            a.element = copy_name(element);
            a.name = copy_name(name);
            a.type = copy(type);
            if (has_value) {
                a.value = copy(literal);
                a.normalized = normalized_default(name, literal, a.tokenized, &a.normalized_length,
                                                  &a.expansion_growth);
                if (status_ != Status::ok) return;
            }
            auto* stored = make<AttributeDecl>();
            *stored = a;
            const char* stored_key = copy(key);
            d_->attributes.emplace(std::string_view(stored_key, key.size()), stored);
            if (a.tokenized) ++d_->tokenized_count;
            if (has_value && (a.kind == DefaultKind::fixed || a.kind == DefaultKind::value)) {
                d_->defaults_by_element[stored->element].push_back(stored);
                ++d_->default_count;
            }
        }
    }

    static bool is_ws_or_end(const Cursor& c) noexcept { return c.at_end() || is_ws(*c.p); }
};

} // namespace

Status dtd_parse_declarations(MorvaneDtd* dtd, std::string_view text, Budget budget) noexcept {
    if (!dtd) return Status::null_argument;
    if (text.empty()) return Status::ok;
    return Parser(dtd, text, budget).run();
}

std::size_t collapse_spaces(char* value, std::size_t length) noexcept {
    std::size_t w = 0;
    bool pending = false;
    for (std::size_t r = 0; r < length; ++r) {
        if (value[r] == ' ') {
            pending = w > 0;
            continue;
        }
        if (pending) value[w++] = ' ';
        pending = false;
        value[w++] = value[r];
    }
    return w;
}

} // namespace morvane::dtd
