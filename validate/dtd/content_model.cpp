// Content models of element declarations: the mixed-content check and the greedy match of
// element content. A model text is read into a small tree of particles first, so a malformed
// model is reported whatever the children; the match then walks the tree once over the names.
#include <cstdarg>
#include <cstdio>

#include "validate/dtd/dtd_validate.h"

namespace morvane::validate {

namespace {

constexpr std::size_t kMessageSize = 256;
// Groups inside groups: the parse and the match recurse once per level.
constexpr int kMaxModelDepth = 256;

bool model_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
// Bytes from 128 up belong to names: they are the UTF-8 bytes of non-ASCII name characters.
bool name_start(unsigned char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool name_byte(unsigned char c) noexcept {
    return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

void format_into(String& out, const char* format, ...) {
    char buffer[kMessageSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    out.assign(buffer);
}

// %.*s takes an int: names longer than that are shown cut (they are still compared whole).
int shown(std::string_view s) noexcept {
    return s.size() > 200 ? 200 : static_cast<int>(s.size());
}

struct Particle {
    enum class Kind : uint8_t { name, sequence, choice };
    Kind kind = Kind::name;
    char occurs = 0; // 0, '?', '*' or '+'
    std::string_view name;
    uint32_t first = 0; // groups: their particles are kids[first .. first + count)
    uint32_t count = 0;
};

class Model {
public:
    Model(std::string_view text, std::string_view element) : text_(text), element_(element) {}

    // Reads the whole text as one group; false with message() set when it is malformed.
    bool read() {
        skip_space();
        if (at_ >= text_.size() || text_[at_] != '(') return expect_name();
        root_ = group(0);
        return root_ != kNone;
    }

    // Greedy match: true when the model accepts the names; the message says why not.
    bool match(const Vector<std::string_view>& children) {
        children_ = &children;
        std::size_t position = 0;
        if (!match_particle(root_, position, 0)) {
            if (message_.empty())
                format_into(message_, "Element '%.*s' does not match its content model",
                            shown(element_), element_.data());
            return false;
        }
        if (position == children.size()) return true;
        format_into(message_, "Element '%.*s' has %zu child(ren) but the content model accepts %zu",
                    shown(element_), element_.data(), children.size(), position);
        return false;
    }

    String& message() noexcept { return message_; }

private:
    static constexpr uint32_t kNone = UINT32_MAX;

    void skip_space() noexcept {
        while (at_ < text_.size() && model_space(text_[at_])) ++at_;
    }
    char peek() noexcept {
        skip_space();
        return at_ < text_.size() ? text_[at_] : '\0';
    }
    char occurs() noexcept {
        skip_space(); // XML writes it right after its particle; blanks before it are forgiven
        if (at_ < text_.size() && (text_[at_] == '?' || text_[at_] == '*' || text_[at_] == '+'))
            return text_[at_++];
        return 0;
    }
    bool model_error(const char* what) {
        format_into(message_, what, shown(element_), element_.data());
        return false;
    }
    bool expect_name() {
        if (peek() == '#')
            return model_error("Content model of '%.*s' mixes #PCDATA with element content");
        return model_error("Content model of '%.*s' expected a name");
    }

    uint32_t add(const Particle& p) {
        nodes_.push_back(p);
        return static_cast<uint32_t>(nodes_.size() - 1);
    }

    uint32_t particle(int depth) {
        const char c = peek();
        if (c == '(') return group(depth + 1);
        if (c == '\0' || !name_start(static_cast<unsigned char>(c))) {
            expect_name();
            return kNone;
        }
        const std::size_t start = at_;
        while (at_ < text_.size() && name_byte(static_cast<unsigned char>(text_[at_]))) ++at_;
        Particle p;
        p.name = text_.substr(start, at_ - start);
        p.occurs = occurs();
        return add(p);
    }

    // At "(": the particles up to the balancing ")", all separated by "," or all by "|".
    uint32_t group(int depth) {
        if (depth > kMaxModelDepth) {
            model_error("Content model of '%.*s' nests groups too deeply");
            return kNone;
        }
        ++at_; // "("
        Vector<uint32_t> items;
        char separator = 0;
        for (;;) {
            const uint32_t item = particle(depth);
            if (item == kNone) return kNone;
            items.push_back(item);
            const char c = peek();
            if (c == ')') break;
            if ((c == ',' || c == '|') && (separator == 0 || separator == c)) {
                separator = c;
                ++at_;
                continue;
            }
            model_error("Content model of '%.*s' expected ')'");
            return kNone;
        }
        ++at_; // ")"
        Particle g;
        g.kind = separator == '|' ? Particle::Kind::choice : Particle::Kind::sequence;
        g.occurs = occurs();
        g.first = static_cast<uint32_t>(kids_.size());
        g.count = static_cast<uint32_t>(items.size());
        kids_.insert(kids_.end(), items.begin(), items.end());
        return add(g);
    }

    // One pass of a group's content at `position`; advances it on success only.
    bool match_once(const Particle& g, std::size_t& position, int depth) {
        std::size_t at = position;
        if (g.kind == Particle::Kind::sequence) {
            for (uint32_t i = 0; i < g.count; ++i)
                if (!match_particle(kids_[g.first + i], at, depth + 1)) return false;
            position = at;
            return true;
        }
        for (uint32_t i = 0; i < g.count; ++i) {
            at = position;
            if (match_particle(kids_[g.first + i], at, depth + 1)) {
                position = at; // the first alternative that matches is kept
                return true;
            }
        }
        return false;
    }

    bool match_particle(uint32_t index, std::size_t& position, int depth) {
        const Particle p = nodes_[index];
        const bool many = p.occurs == '*' || p.occurs == '+';
        const bool optional = p.occurs == '*' || p.occurs == '?';
        if (p.kind == Particle::Kind::name) {
            const Vector<std::string_view>& names = *children_;
            std::size_t taken = 0;
            while (position < names.size() && names[position] == p.name && (many || taken == 0)) {
                ++position;
                ++taken;
            }
            if (taken > 0 || optional) return true;
            format_into(message_,
                        p.occurs == '+' ? "Element '%.*s' content model requires one or more '%.*s'"
                                        : "Element '%.*s' content model requires '%.*s'",
                        shown(element_), element_.data(), shown(p.name), p.name.data());
            return false;
        }
        std::size_t at = position;
        if (!match_once(p, at, depth)) return optional;
        if (many) {
            for (;;) {
                std::size_t next = at;
                if (!match_once(p, next, depth) || next == at) break;
                at = next;
            }
        }
        position = at;
        return true;
    }

    std::string_view text_;
    std::string_view element_;
    std::size_t at_ = 0;
    Vector<Particle> nodes_;
    Vector<uint32_t> kids_;
    uint32_t root_ = kNone;
    const Vector<std::string_view>* children_ = nullptr;
    String message_;
};

ModelVerdict check_mixed(std::string_view model, std::string_view element,
                         const Vector<std::string_view>& children) {
    ModelVerdict v;
    const std::size_t open = model.find('(');
    const std::size_t close = model.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        v.valid = false;
        format_into(v.message, "Content model of '%.*s' is malformed", shown(element),
                    element.data());
        return v;
    }
    Vector<std::string_view> allowed;
    for (std::size_t i = open + 1; i < close;) {
        if (model_space(model[i]) || model[i] == '|') {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < close && !model_space(model[j]) && model[j] != '|') ++j;
        std::string_view token = model.substr(i, j - i);
        if (token != "#PCDATA") allowed.push_back(token);
        i = j;
    }
    char indicator = 0;
    for (std::size_t i = close + 1; i < model.size(); ++i) {
        if (!model_space(model[i])) {
            indicator = model[i];
            break;
        }
    }
    if (indicator != '*' && !children.empty()) {
        v.valid = false;
        format_into(v.message, "Element '%.*s' mixed content model allows no element children",
                    shown(element), element.data());
        return v;
    }
    for (std::string_view child : children) {
        bool found = false;
        for (std::string_view name : allowed) {
            if (name == child) {
                found = true;
                break;
            }
        }
        if (!found) {
            v.valid = false;
            format_into(v.message,
                        "Element '%.*s' child '%.*s' is not allowed by the mixed content model",
                        shown(element), element.data(), shown(child), child.data());
            return v;
        }
    }
    return v;
}

} // namespace

uint32_t dtd_children_hash(const Vector<std::string_view>& children) noexcept {
    uint32_t h = 2166136261u;
    for (std::string_view name : children) {
        for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        h = (h ^ static_cast<unsigned char>(',')) * 16777619u;
    }
    return h;
}

ModelVerdict dtd_check_children(std::string_view model, std::string_view element,
                                const Vector<std::string_view>& children) {
    if (model.find("#PCDATA") != std::string_view::npos)
        return check_mixed(model, element, children);
    ModelVerdict v;
    Model m(model, element);
    if (!m.read() || !m.match(children)) {
        v.valid = false;
        v.message = std::move(m.message());
    }
    return v;
}

} // namespace morvane::validate
