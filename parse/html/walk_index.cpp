// The walk index of the stack of open elements: per entry the nearest entry of each walk class
// at or below it, and the topmost entry of each name. The tree rules' walks ("pop the nearest
// li unless a scoping element comes first") become two lookups, so input that keeps many
// elements open, and then repeats a tag whose walk is blocked, stays linear.
#include "parse/html/foreign.h"
#include "parse/html/tree_state.h"

namespace morvane::html {

namespace {

// The stack is walked directly while it is shallow; the index is built once it is deep and
// kept until it is shallow again (or a change in the middle makes it stale).
constexpr std::size_t kIndexFrom = 64, kIndexBelow = 32;

constexpr uint32_t bit(WalkClass k) { return 1u << k; }

constexpr uint32_t kIntegrationPointClasses = bit(kWalkHtmlOrIp) | bit(kWalkButtonScope) |
                                              bit(kWalkDefinition) | bit(kWalkDefault) |
                                              bit(kWalkListItem) | bit(kWalkButton);

// The classes of an HTML entry with the ID.
uint32_t html_classes(uint8_t id) noexcept {
    uint32_t c = 0;
    auto set = [&c](WalkClass k) { c |= 1u << k; };
    set(kWalkHtmlOrIp);
    if (id_is_special(id)) {
        set(kWalkSpecial);
        if (id != kAddress && id != kDiv && id != kP) set(kWalkFormatting);
    }
    const bool scoping = id == kButton || id == kMarquee || id == kObject || id == kApplet;
    if (scoping) set(kWalkScoping);
    if (scoping || id == kOl || id == kUl) set(kWalkListScoping);
    if (kButtonScopeSet.has(id)) set(kWalkButtonScope);
    if (kDefinitionScopeSet.has(id)) set(kWalkDefinition);
    if (kDefaultScopeSet.has(id)) set(kWalkDefault);
    if (kDefaultScopeSet.has(id) || id == kOl || id == kUl) set(kWalkListItem);
    if (id == kApplet || id == kCaption || id == kTable || id == kTd || id == kTh ||
        id == kMarquee || id == kObject || id == kTemplate)
        set(kWalkButton);
    if (id == kTable || id == kTbody || id == kThead || id == kTfoot || id == kTr || id == kTd ||
        id == kTh || id == kCaption || id == kColgroup || id == kCol)
        set(kWalkTablePart);
    if (id == kTd || id == kTh || id == kTemplate) set(kWalkCellOrTemplate);
    return c;
}

struct ClassTable {
    uint32_t of[256];
};
ClassTable make_class_table() noexcept {
    ClassTable t{};
    for (int id = 0; id < 256; ++id) t.of[id] = html_classes(static_cast<uint8_t>(id));
    return t;
}
// The class sets it reads are constant-initialized, so this is ready before any parse.
const ClassTable kHtmlClasses = make_class_table();

uint32_t walk_classes(const HtmlParser& p, std::size_t i) noexcept {
    const OpenEntry& e = p.open[i];
    if (e.ns == kNsHtml) return kHtmlClasses.of[e.id];
    return is_integration_point(p, i) ? kIntegrationPointClasses : 0;
}

// The slot holding the topmost entry of the entry's name (plus one).
uint32_t& name_slot(HtmlParser& p, const OpenEntry& e) {
    if (e.ns == kNsHtml && e.id < kElementCount) return p.last_by_id[e.id];
    const uint64_t key = lower_name_hash(e.element->name, e.element->name_length);
    return (e.ns == kNsHtml ? p.last_html_name : p.last_foreign_name).try_emplace(key, 0).first->second;
}

// Fills the floors and counts of entry i from entry i - 1.
void fill_floors(HtmlParser& p, std::size_t i) noexcept {
    WalkIndex& w = p.walk[i];
    const uint32_t classes = walk_classes(p, i);
    const uint32_t self = static_cast<uint32_t>(i + 1);
    const OpenEntry& e = p.open[i];
    const uint32_t ip = e.ns != kNsHtml && (classes & bit(kWalkHtmlOrIp)) ? 1 : 0;
    const uint32_t tmpl = e.ns == kNsHtml && e.id == kTemplate ? 1 : 0;
    if (i == 0) {
        for (int k = 0; k < kWalkClassCount; ++k) w.floor[k] = (classes >> k) & 1 ? self : 0;
        w.integration_points = ip;
        w.templates = tmpl;
        return;
    }
    const WalkIndex& below = p.walk[i - 1];
    for (int k = 0; k < kWalkClassCount; ++k) w.floor[k] = (classes >> k) & 1 ? self : below.floor[k];
    w.integration_points = below.integration_points + ip;
    w.templates = below.templates + tmpl;
}

void link(HtmlParser& p, std::size_t i) {
    uint32_t& slot = name_slot(p, p.open[i]);
    p.walk[i].prev_same = slot;
    slot = static_cast<uint32_t>(i + 1);
    fill_floors(p, i);
}

} // namespace

void HtmlParser::push(const OpenEntry& e) {
    open.push_back(e);
    count_up(e);
    if (!walk_fresh) return;
    walk.resize(open.size());
    link(*this, open.size() - 1);
}

void HtmlParser::pop() noexcept {
    if (open.empty()) return;
    if (walk_fresh) {
        const OpenEntry& e = open.back();
        // the slot exists: the push made it
        if (e.ns == kNsHtml && e.id < kElementCount) {
            last_by_id[e.id] = walk.back().prev_same;
        } else {
            auto& slots = e.ns == kNsHtml ? last_html_name : last_foreign_name;
            auto it = slots.find(lower_name_hash(e.element->name, e.element->name_length));
            if (it != slots.end()) it->second = walk.back().prev_same;
        }
        walk.pop_back();
        if (walk.size() < kIndexBelow) walk_fresh = false; // shallow again: walk directly
    }
    count_down(open.back());
    open.pop_back();
}

namespace {

[[gnu::noinline]] void rebuild(HtmlParser& p) {
    for (uint32_t& v : p.last_by_id) v = 0;
    for (auto& [key, v] : p.last_html_name) v = 0;
    for (auto& [key, v] : p.last_foreign_name) v = 0;
    p.walk.resize(p.open.size());
    for (std::size_t i = 0; i < p.open.size(); ++i) link(p, i);
    p.walk_fresh = true;
}

// Whether the queries use the index: it is fresh, or the stack is deep enough to rebuild it.
inline bool indexed(HtmlParser& p) {
    if (p.walk_fresh) return true;
    if (p.open.size() < kIndexFrom) return false;
    rebuild(p);
    return true;
}

} // namespace

void walk_refresh_top(HtmlParser& p) {
    if (p.walk_fresh && !p.open.empty()) fill_floors(p, p.open.size() - 1);
}

std::ptrdiff_t walk_floor(HtmlParser& p, WalkClass c) {
    if (p.open.empty()) return -1;
    if (indexed(p)) return static_cast<std::ptrdiff_t>(p.walk.back().floor[c]) - 1;
    for (std::size_t i = p.open.size(); i-- > 0;)
        if (walk_classes(p, i) & bit(c)) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

std::ptrdiff_t topmost_html(HtmlParser& p, uint8_t id, std::string_view name) {
    if (!indexed(p)) {
        for (std::size_t i = p.open.size(); i-- > 0;) {
            const OpenEntry& e = p.open[i];
            if (e.ns == kNsHtml && (id < kElementCount ? e.id == id : name_of(e.element) == name))
                return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    }
    if (id < kElementCount) return static_cast<std::ptrdiff_t>(p.last_by_id[id]) - 1;
    auto it = p.last_html_name.find(lower_name_hash(name.data(), name.size()));
    for (uint32_t at = it == p.last_html_name.end() ? 0 : it->second; at != 0;
         at = p.walk[at - 1].prev_same)
        if (name_of(p.open[at - 1].element) == name) return static_cast<std::ptrdiff_t>(at) - 1;
    return -1;
}

std::ptrdiff_t topmost_foreign(HtmlParser& p, std::string_view lower) {
    if (p.foreign_count == 0) return -1;
    if (!indexed(p)) {
        for (std::size_t i = p.open.size(); i-- > 0;) {
            const OpenEntry& e = p.open[i];
            if (e.ns != kNsHtml && ascii_ieq(name_of(e.element), lower))
                return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    }
    auto it = p.last_foreign_name.find(lower_name_hash(lower.data(), lower.size()));
    for (uint32_t at = it == p.last_foreign_name.end() ? 0 : it->second; at != 0;
         at = p.walk[at - 1].prev_same)
        if (ascii_ieq(name_of(p.open[at - 1].element), lower)) return static_cast<std::ptrdiff_t>(at) - 1;
    return -1;
}

uint32_t integration_points_above(HtmlParser& p, std::size_t index) {
    if (indexed(p)) return p.walk.back().integration_points - p.walk[index].integration_points;
    uint32_t n = 0;
    for (std::size_t i = index + 1; i < p.open.size(); ++i) n += is_integration_point(p, i) ? 1 : 0;
    return n;
}

uint32_t templates_above(HtmlParser& p, std::size_t index) {
    if (indexed(p)) return p.walk.back().templates - p.walk[index].templates;
    uint32_t n = 0;
    for (std::size_t i = index + 1; i < p.open.size(); ++i)
        n += p.open[i].ns == kNsHtml && p.open[i].id == kTemplate ? 1 : 0;
    return n;
}

} // namespace morvane::html
