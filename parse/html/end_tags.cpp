// What an end tag does, rule by rule in a fixed order: leaving foreign content, br and empty
// names, the end tags that only set flags (body, html, head), the special names (form,
// headings, p, menuitem), the adoption agency, the select and table contexts, and the generic
// rule that closes the nearest open element of the name within its scope.
#include <algorithm>

#include "parse/html/foreign.h"
#include "parse/html/tag_rules.h"

namespace morvane::html {

namespace {

bool any_of(uint8_t id, std::initializer_list<uint8_t> ids) noexcept {
    for (uint8_t x : ids)
        if (x == id) return true;
    return false;
}


// HTML: "any other end tag" in foreign content, then the p and br end tags that leave it.
void leave_foreign_content(HtmlParser& p, std::string_view name) {
    // only br and p change anything: no foreign element has either name (both break out)
    if (name != "br" && name != "p") return;
    // an integration point before the first HTML entry down the stack keeps everything
    const std::ptrdiff_t floor = walk_floor(p, kWalkHtmlOrIp);
    if (floor >= 0 && p.open[static_cast<std::size_t>(floor)].ns != kNsHtml) return;
    while (in_foreign_content(p)) p.pop();
}

// The end tags that only set the flags steering later text, comments and the completion.
// True when the tag is done.
bool document_flags(HtmlParser& p, uint8_t id) {
    if (id == kHtml) {
        p.after_html = p.after_body = p.head_closed = true;
        p.head_closed_mark = p.mark();
        p.content_after_body = false;
        return true;
    }
    if (id == kBody) {
        if (p.any_open(kBody)) {
            p.content_after_body = false;
            p.after_body = true;
        } else {
            p.after_body = p.html_seen = true;
            mark_body(p);
        }
        return true;
    }
    if (id == kHead) {
        if (p.has_open_id(kHead)) {
            p.head_closed = true;
            p.head_closed_mark = p.mark();
        } else if (!p.head_closed && !p.body_started && !p.frameset_mode) {
            // HTML: "before head" and "in head": a head end tag closes the (implied) head,
            // also after a head start tag that made no element
            p.head_seen = p.head_closed = true;
            p.head_closed_mark = p.mark();
            return true;
        }
    }
    return false;
}

// Applies the special-name rules; true when the tag is done.
bool special_names(HtmlParser& p, std::string_view name, uint8_t id) {
    if (id == kNoId && name == "menuitem") {
        const std::ptrdiff_t m = std::max(topmost_html(p, kNoId, name), topmost_foreign(p, name));
        if (m >= 0 && m > walk_floor(p, kWalkSpecial)) p.set_open_count(static_cast<std::size_t>(m));
        return true;
    }
    if (id == kForm) {
        while (!p.open.empty() && p.open.back().ns == kNsHtml &&
               any_of(p.open.back().id, {kOption, kOptgroup, kLi, kDd, kDt, kP}))
            p.pop();
        if (!p.open.empty() && name_of(p.current()) == "form") p.pop();
        p.form_open = false;
        return true;
    }
    if (kHeadingSet.has(id)) {
        std::ptrdiff_t m = -1;
        for (uint8_t h = kH1; h <= kH6; ++h)
            if (p.any_open(h)) m = std::max(m, topmost_html(p, h, {}));
        if (m < 0) return false;
        p.set_open_count(static_cast<std::size_t>(m));
        return true;
    }
    if (id == kP && p.body_started) {
        // HTML: a p end tag with no p in button scope makes an empty p
        const std::ptrdiff_t m = p.any_open(kP) ? topmost_html(p, kP, {}) : -1;
        if (m < 0 || m < walk_floor(p, kWalkButtonScope)) {
            if (insert_element(p, "p", kP)) p.pop();
            return true;
        }
    }
    return false;
}

// The select and table contexts; true when the tag is done.
bool context_rules(HtmlParser& p, uint8_t id) {
    if (select_open(p)) {
        if (id == kTable) {
            p.set_open_count(static_cast<std::size_t>(topmost_html(p, kSelect, {})));
        } else if (!any_of(id, {kOption, kOptgroup, kSelect, kTemplate})) {
            return true;
        }
    }
    if (document_flags(p, id)) return true;
    if (!p.open.empty() &&
        any_of(id, {kTr, kTd, kTh, kTbody, kThead, kTfoot, kCaption, kColgroup, kTable})) {
        // the nearest entry of the name, when no other special entry stands above it, becomes
        // the current node (the generic rule then closes it)
        const std::ptrdiff_t m = p.any_open(id) ? topmost_html(p, id, {}) : -1;
        if (m >= 0 && m == walk_floor(p, kWalkSpecial)) p.set_open_count(static_cast<std::size_t>(m) + 1);
    }
    return false;
}

bool opens_scope(const OpenEntry& e) noexcept {
    return e.ns == kNsHtml && (e.id == kTd || e.id == kTh || e.id == kCaption ||
                               e.id == kTemplate || e.id == kApplet || e.id == kMarquee ||
                               e.id == kObject);
}

// The class of HTML entries that, standing above the match, make the tag ignored; false when
// no entry does.
bool blocking_class(uint8_t id, WalkClass* out) noexcept {
    if (id == kTemplate || kHeadingSet.has(id)) return false;
    if (id_is_formatting(id)) {
        *out = kWalkFormatting;
    } else if (id_is_special(id)) {
        if (id == kAddress) return false;
        *out = id == kLi || id == kDd || id == kDt ? kWalkListScoping : kWalkScoping;
    } else {
        *out = kWalkSpecial;
    }
    return true;
}

// The generic end tag: the nearest open element of the name within the tag's scope.
void close_element(HtmlParser& p, std::string_view name, uint8_t id) {
    if (id < kElementCount && !p.any_open(id) && p.foreign_count == 0) return;
    // HTML entries match by name, foreign ones ignoring case (not for template)
    const std::ptrdiff_t html_match = topmost_html(p, id, name);
    const std::ptrdiff_t foreign_match =
        p.html5 && id != kTemplate ? topmost_foreign(p, name) : -1;
    const std::ptrdiff_t m = std::max(html_match, foreign_match);
    if (m < 0) return;
    const std::size_t k = static_cast<std::size_t>(m);
    if (p.html5) {
        WalkClass blocking;
        if (blocking_class(id, &blocking) && walk_floor(p, blocking) > m) return;
        if (id != kTemplate &&
            (templates_above(p, k) > 0 ||
             (p.open[k].ns == kNsHtml && integration_points_above(p, k) > 0)))
            return;
    }
    // every cell, caption, template, applet, marquee or object closed here ends the
    // formatting scope it opened (HTML: "close the cell" before a table end tag)
    std::size_t scopes = 0;
    if (p.html5 && p.open_by_id[kTd] + p.open_by_id[kTh] + p.open_by_id[kCaption] +
                           p.open_by_id[kTemplate] + p.open_by_id[kApplet] +
                           p.open_by_id[kMarquee] + p.open_by_id[kObject] != 0)
        for (std::size_t j = k; j < p.open.size(); ++j)
            scopes += opens_scope(p.open[j]);
    p.set_open_count(k);
    if (!p.html5) return;
    while (scopes-- > 0 && !p.formatting.empty()) formatting_clear_to_marker(p);
    if (id == kTable) {
        while (!p.open.empty() && p.open.back().ns == kNsHtml &&
               id_is_formatting(p.open.back().id) &&
               formatting_find_after_marker(p, name_of(p.current())) >= 0)
            p.pop();
        if (!p.formatting.empty() && p.formatting.back().marker == kTableMarker) {
            const std::size_t markers = p.formatting_markers;
            formatting_remove(p, static_cast<std::ptrdiff_t>(p.formatting.size() - 1));
            if (markers >= 2) p.no_trailing_reconstruct = true;
        }
    }
    if (id == kFrameset && p.frameset_mode) p.after_frameset = true;
    if (p.current_is_html(kTemplate)) {
        uint8_t& mode = p.open.back().template_mode;
        if (id == kTr)
            mode = 2;
        else if (id == kTd || id == kTh)
            mode = 3;
        else if (any_of(id, {kTbody, kThead, kTfoot, kCaption, kColgroup}))
            mode = 1;
    }
    return;
}

} // namespace

void end_tag_rules(HtmlParser& p, std::string_view name, std::string_view written) {
    if (p.html5 && !written.empty() && in_foreign_content(p)) leave_foreign_content(p, name);
    const uint8_t id = element_lookup(name);
    if (p.html5 && id == kBr) {
        if (in_head_noscript(p)) p.pop();
        if (insert_element(p, "br", kBr)) p.pop();
        p.body_started = true;
        return;
    }
    if (name.empty()) return;
    if (p.open.empty()) {
        if (!p.html5) return;
        const bool goes_on =
            written == "body" || written == "html" || (p.body_started && name == "p");
        if (!goes_on) {
            if (name == "head" || name == "html") {
                p.head_closed_mark = p.mark();
                p.head_closed = true;
                if (name == "html") p.after_html = true;
            } else if (name == "body") {
                p.after_body = true;
                p.html_seen = true;
            }
            return;
        }
    }
    if (id_is_void(id)) return;
    if (p.html5 && special_names(p, name, id)) return;
    if (p.html5 && id_is_formatting(id) && adoption_agency(p, name)) return;
    if (p.html5 && context_rules(p, id)) return;
    close_element(p, name, id);
}

} // namespace morvane::html
