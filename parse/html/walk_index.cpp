// The walk index of the stack of open elements: per entry the nearest entry of each walk class
// at or below it, and the topmost entry of each name. The tree rules' walks ("pop the nearest
// li unless a scoping element comes first") become two lookups, so input that keeps many
// elements open, and then repeats a tag whose walk is blocked, stays linear.
#include "parse/html/foreign.h"
#include "parse/html/tree_state.h"

namespace morvane::html {

namespace {

uint32_t walk_classes(const HtmlParser& p, std::size_t i) noexcept {
    const OpenEntry& e = p.open[i];
    const bool ip = is_integration_point(p, i);
    uint32_t c = 0;
    auto set = [&c](WalkClass k) { c |= 1u << k; };
    if (e.ns == kNsHtml || ip) set(kWalkHtmlOrIp);
    if (ip) {
        set(kWalkButtonScope);
        set(kWalkDefinition);
        set(kWalkDefault);
        set(kWalkListItem);
        set(kWalkButton);
    }
    if (e.ns != kNsHtml) return c;
    const uint8_t id = e.id;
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

// The slot holding the topmost entry of the entry's name (plus one).
uint32_t& name_slot(HtmlParser& p, const OpenEntry& e) {
    if (e.ns == kNsHtml && e.id < kElementCount) return p.last_by_id[e.id];
    const uint64_t key = lower_name_hash(e.element->name, e.element->name_length);
    return (e.ns == kNsHtml ? p.last_html_name : p.last_foreign_name).try_emplace(key, 0).first->second;
}

// Fills the floors and counts of entry i from entry i - 1.
void fill_floors(HtmlParser& p, std::size_t i) noexcept {
    WalkIndex& w = p.walk[i];
    const WalkIndex* below = i > 0 ? &p.walk[i - 1] : nullptr;
    const uint32_t classes = walk_classes(p, i);
    const uint32_t self = static_cast<uint32_t>(i + 1);
    for (int k = 0; k < kWalkClassCount; ++k)
        w.floor[k] = (classes >> k) & 1 ? self : below ? below->floor[k] : 0;
    const OpenEntry& e = p.open[i];
    w.integration_points = (below ? below->integration_points : 0) + (is_integration_point(p, i) ? 1 : 0);
    w.templates = (below ? below->templates : 0) + (e.ns == kNsHtml && e.id == kTemplate ? 1 : 0);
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
    if (walk_fresh && walk.size() == open.size()) {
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
    }
    count_down(open.back());
    open.pop_back();
}

void walk_ensure(HtmlParser& p) {
    if (p.walk_fresh && p.walk.size() == p.open.size()) return;
    for (uint32_t& v : p.last_by_id) v = 0;
    for (auto& [key, v] : p.last_html_name) v = 0;
    for (auto& [key, v] : p.last_foreign_name) v = 0;
    p.walk.resize(p.open.size());
    for (std::size_t i = 0; i < p.open.size(); ++i) link(p, i);
    p.walk_fresh = true;
}

void walk_refresh_top(HtmlParser& p) {
    if (p.open.empty() || !p.walk_fresh || p.walk.size() != p.open.size()) return;
    fill_floors(p, p.open.size() - 1);
}

std::ptrdiff_t walk_floor(HtmlParser& p, WalkClass c) {
    walk_ensure(p);
    if (p.open.empty()) return -1;
    return static_cast<std::ptrdiff_t>(p.walk.back().floor[c]) - 1;
}

std::ptrdiff_t topmost_html(HtmlParser& p, uint8_t id, std::string_view name) {
    walk_ensure(p);
    if (id < kElementCount) return static_cast<std::ptrdiff_t>(p.last_by_id[id]) - 1;
    auto it = p.last_html_name.find(lower_name_hash(name.data(), name.size()));
    for (uint32_t at = it == p.last_html_name.end() ? 0 : it->second; at != 0;
         at = p.walk[at - 1].prev_same)
        if (name_of(p.open[at - 1].element) == name) return static_cast<std::ptrdiff_t>(at) - 1;
    return -1;
}

std::ptrdiff_t topmost_foreign(HtmlParser& p, std::string_view lower) {
    if (p.foreign_count == 0) return -1;
    walk_ensure(p);
    auto it = p.last_foreign_name.find(lower_name_hash(lower.data(), lower.size()));
    for (uint32_t at = it == p.last_foreign_name.end() ? 0 : it->second; at != 0;
         at = p.walk[at - 1].prev_same)
        if (ascii_ieq(name_of(p.open[at - 1].element), lower)) return static_cast<std::ptrdiff_t>(at) - 1;
    return -1;
}

uint32_t integration_points_above(HtmlParser& p, std::size_t index) {
    walk_ensure(p);
    return p.walk.back().integration_points - p.walk[index].integration_points;
}

uint32_t templates_above(HtmlParser& p, std::size_t index) {
    walk_ensure(p);
    return p.walk.back().templates - p.walk[index].templates;
}

} // namespace morvane::html
