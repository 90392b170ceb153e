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
    Model(std::string_view text, std::string_view element, uint64_t* steps)
        : text_(text), element_(element), steps_(steps) {}

    // Reads the whole text as one group; false with message() set when it is malformed.
    bool read() {
        skip_space();
        if (at_ >= text_.size() || text_[at_] != '(') return expect_name();
        root_ = group(0);
        return root_ != kNone;
    }

    // Greedy match: true when the model accepts the names; the message says why not. The
    // message of a failure is written here, once, from the name particle that failed last.
    bool match(const Vector<std::string_view>& children) {
        children_ = &children;
        std::size_t position = 0;
        const bool matched = match_particle(root_, position);
        if (steps_) *steps_ += steps_taken_;
        if (!matched) {
            if (failed_ == kNone) {
                format_into(message_, "Element '%.*s' does not match its content model",
                            shown(element_), element_.data());
            } else {
                const Particle& p = nodes_[failed_];
                format_into(message_,
                            p.occurs == '+'
                                ? "Element '%.*s' content model requires one or more '%.*s'"
                                : "Element '%.*s' content model requires '%.*s'",
                            shown(element_), element_.data(), shown(p.name), p.name.data());
            }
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
    // Choices of this many names or more find their alternative through a table of names.
    static constexpr uint32_t kIndexedChoice = 8;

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

    // A choice of names only: the alternative that the greedy pass keeps at a position is the
    // first one named like the child there, or the first optional one if that comes earlier.
    struct NameChoice {
        bool names_only = false;
        HashMap<std::string_view, uint32_t, dtd::NameHash> first_named; // name -> first kid
        uint32_t first_optional = kNone;                                // kid number
    };

    const NameChoice* name_choice(uint32_t index, const Particle& g) {
        if (g.kind != Particle::Kind::choice || g.count < kIndexedChoice) return nullptr;
        auto [it, made] = choices_.try_emplace(index);
        NameChoice& table = it->second;
        if (made) {
            bool names_only = true;
            for (uint32_t i = 0; i < g.count && names_only; ++i)
                names_only = nodes_[kids_[g.first + i]].kind == Particle::Kind::name;
            for (uint32_t i = 0; names_only && i < g.count; ++i) {
                const Particle& kid = nodes_[kids_[g.first + i]];
                table.first_named.emplace(kid.name, i); // a repeated name keeps its first
                if (table.first_optional == kNone && (kid.occurs == '*' || kid.occurs == '?'))
                    table.first_optional = i;
            }
            table.names_only = names_only;
        }
        return table.names_only ? &table : nullptr;
    }

    // One pass of a group's content at `position`; advances it on success only.
    bool match_once(uint32_t index, const Particle& g, std::size_t& position) {
        ++steps_taken_;
        std::size_t at = position;
        if (g.kind == Particle::Kind::sequence) {
            for (uint32_t i = 0; i < g.count; ++i)
                if (!match_particle(kids_[g.first + i], at)) return false;
            position = at;
            return true;
        }
        if (const NameChoice* names = name_choice(index, g)) {
            uint32_t pick = names->first_optional;
            if (position < children_->size()) {
                auto it = names->first_named.find((*children_)[position]);
                if (it != names->first_named.end() && it->second < pick) pick = it->second;
            }
            if (pick == kNone) {
                failed_ = kids_[g.first + g.count - 1]; // every alternative failed; the last speaks
                return false;
            }
            return match_particle(kids_[g.first + pick], position);
        }
        for (uint32_t i = 0; i < g.count; ++i) {
            at = position;
            if (match_particle(kids_[g.first + i], at)) {
                position = at; // the first alternative that matches is kept
                return true;
            }
        }
        return false;
    }

    // The greedy pass of a particle is a function of the particle and the position it starts
    // at, so a group's outcome is kept by both: a starred group inside starred groups is then
    // matched once per position instead of once per way of reaching it.
    bool match_particle(uint32_t index, std::size_t& position) {
        ++steps_taken_;
        const Particle& p = nodes_[index];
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
            failed_ = index;
            return false;
        }
        Outcome& known = outcome(index, position);
        if (known.state == Outcome::done) {
            position = known.end;
            return true;
        }
        if (known.state == Outcome::refused) {
            failed_ = known.failed;
            return false;
        }
        const std::size_t start = position;
        std::size_t at = position;
        bool matched = match_once(index, p, at);
        if (matched && many) {
            for (;;) {
                std::size_t next = at;
                if (!match_once(index, p, next) || next == at) break;
                at = next;
            }
        }
        if (!matched && optional) matched = true; // consumes nothing
        // the table may have grown during the inner matches: find the entry again
        Outcome& entry = outcome(index, start);
        if (matched) {
            entry.state = Outcome::done;
            entry.end = at;
            position = at;
        } else {
            entry.state = Outcome::refused;
            entry.failed = failed_;
        }
        return matched;
    }

    // Outcomes of group particles by (particle, start position), in an open-addressed table
    // that holds only the pairs the match reaches.
    struct Outcome {
        enum State : uint8_t { empty, unknown, done, refused };
        uint32_t index = 0;
        State state = empty;
        uint32_t failed = kNone;
        std::size_t position = 0;
        std::size_t end = 0;
    };

    static std::size_t slot_of(uint32_t index, std::size_t position, std::size_t mask) noexcept {
        uint64_t h = (uint64_t{index} << 32) ^ position;
        h *= 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(h >> 20) & mask;
    }

    Outcome& outcome(uint32_t index, std::size_t position) {
        if ((outcomes_used_ + 1) * 2 > outcomes_.size()) grow_outcomes();
        const std::size_t mask = outcomes_.size() - 1;
        for (std::size_t s = slot_of(index, position, mask);; s = (s + 1) & mask) {
            Outcome& o = outcomes_[s];
            if (o.state == Outcome::empty) {
                o.index = index;
                o.position = position;
                o.state = Outcome::unknown;
                ++outcomes_used_;
                return o;
            }
            if (o.index == index && o.position == position) return o;
        }
    }

    void grow_outcomes() {
        Vector<Outcome> old;
        old.swap(outcomes_);
        outcomes_.resize(old.empty() ? 64 : old.size() * 2);
        const std::size_t mask = outcomes_.size() - 1;
        for (const Outcome& o : old) {
            if (o.state == Outcome::empty) continue;
            std::size_t s = slot_of(o.index, o.position, mask);
            while (outcomes_[s].state != Outcome::empty) s = (s + 1) & mask;
            outcomes_[s] = o;
        }
    }

    std::string_view text_;
    std::string_view element_;
    uint64_t* steps_;
    uint64_t steps_taken_ = 0;
    std::size_t at_ = 0;
    Vector<Particle> nodes_;
    Vector<uint32_t> kids_;
    uint32_t root_ = kNone;
    const Vector<std::string_view>* children_ = nullptr;
    uint32_t failed_ = kNone; // the name particle that failed last
    Vector<Outcome> outcomes_;
    std::size_t outcomes_used_ = 0;
    HashMap<uint32_t, NameChoice> choices_;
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
                                const Vector<std::string_view>& children, uint64_t* steps) {
    if (model.find("#PCDATA") != std::string_view::npos)
        return check_mixed(model, element, children);
    ModelVerdict v;
    Model m(model, element, steps);
    if (!m.read() || !m.match(children)) {
        v.valid = false;
        v.message = std::move(m.message());
    }
    return v;
}

} // namespace morvane::validate
