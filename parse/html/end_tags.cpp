// What an end tag does, rule by rule in a fixed order: leaving foreign content, br and empty
// names, the end tags that only set flags (body, html, head), the special names (form,
// headings, p, menuitem), the adoption agency, the select and table contexts, and the generic
// rule that closes the nearest open element of the name within its scope.
#include "parse/html/foreign.h"
#include "parse/html/tag_rules.h"

namespace morvane::html {

namespace {

bool any_of(uint8_t id, std::initializer_list<uint8_t> ids) noexcept {
    for (uint8_t x : ids)
        if (x == id) return true;
    return false;
}

bool is_html(const OpenEntry& e, uint8_t id) noexcept { return e.ns == kNsHtml && e.id == id; }

bool entry_named(const OpenEntry& e, std::string_view lower) noexcept {
    return name_of(e.element) == lower;
}

// HTML: "any other end tag" in foreign content, then the p and br end tags that leave it.
void leave_foreign_content(HtmlParser& p, std::string_view name) {
    // only br and p change anything: no foreign element has either name (both break out)
    if (name != "br" && name != "p") return;
    for (std::size_t i = p.open.size(); i-- > 0;) {
        const OpenEntry& e = p.open[i];
        if (e.ns == kNsHtml) break;
        if (is_integration_point(p, i) || ascii_ieq(name_of(e.element), name))
            return;
    }
    if (name == "br" || name == "p")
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
        for (std::size_t i = p.open.size(); i-- > 0;) {
            const OpenEntry& e = p.open[i];
            if (entry_named(e, "menuitem")) {
                p.set_open_count(i);
                break;
            }
            if (e.ns == kNsHtml && id_is_special(e.id)) break;
        }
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
        for (std::size_t i = p.open.size(); i-- > 0;)
            if (p.open[i].ns == kNsHtml && kHeadingSet.has(p.open[i].id)) {
                p.set_open_count(i);
                return true;
            }
        return false;
    }
    if (id == kP && p.body_started) {
        // HTML: a p end tag with no p in button scope makes an empty p
        bool open_p = false;
        if (p.any_open(kP))
            for (std::size_t i = p.open.size(); i-- > 0 && !open_p;) {
                const OpenEntry& e = p.open[i];
                if (is_html(e, kP)) {
                    open_p = true;
                } else if ((e.ns == kNsHtml && (kButtonScopeSet.has(e.id) || e.id == kSelect)) ||
                           is_integration_point(p, i)) {
                    break;
                }
            }
        if (!open_p) {
            if (insert_element(p, "p", kP)) p.pop();
            return true;
        }
    }
    return false;
}

// The select and table contexts; true when the tag is done.
bool context_rules(HtmlParser& p, std::string_view name, uint8_t id) {
    if (select_open(p)) {
        if (id == kTable) {
            for (std::size_t i = p.open.size(); i-- > 0;)
                if (is_html(p.open[i], kSelect)) {
                    p.set_open_count(i);
                    break;
                }
        } else if (!any_of(id, {kOption, kOptgroup, kSelect, kTemplate})) {
            return true;
        }
    }
    if (document_flags(p, id)) return true;
    if (!p.open.empty() &&
        any_of(id, {kTr, kTd, kTh, kTbody, kThead, kTfoot, kCaption, kColgroup, kTable})) {
        for (std::size_t i = p.open.size(); i-- > 0;) {
            const OpenEntry& e = p.open[i];
            if (e.ns != kNsHtml) continue;
            if (entry_named(e, name)) {
                if (i + 1 < p.open.size()) p.set_open_count(i + 1);
                break;
            }
            if (id_is_special(e.id)) break;
        }
    }
    return false;
}

bool opens_scope(const OpenEntry& e) noexcept {
    return e.ns == kNsHtml && (e.id == kTd || e.id == kTh || e.id == kCaption ||
                               e.id == kTemplate || e.id == kApplet || e.id == kMarquee ||
                               e.id == kObject);
}

// Whether an HTML entry that does not match the tag ends the generic walk (the tag is then
// ignored).
bool blocks_end_tag(uint8_t tag_id, const OpenEntry& e) noexcept {
    if (tag_id == kTemplate || kHeadingSet.has(tag_id)) return false;
    if (id_is_formatting(tag_id))
        return id_is_special(e.id) && e.id != kAddress && e.id != kDiv && e.id != kP;
    if (id_is_special(tag_id)) {
        if ((e.id == kButton || e.id == kMarquee || e.id == kObject || e.id == kApplet) &&
            tag_id != kAddress)
            return true;
        return (tag_id == kLi || tag_id == kDd || tag_id == kDt) && (e.id == kUl || e.id == kOl);
    }
    return id_is_special(e.id);
}

// The generic end tag: the nearest open element of the name within the tag's scope.
void close_element(HtmlParser& p, std::string_view name, uint8_t id) {
    // An HTML name no open element has (by ID, or never interned) changes nothing; foreign
    // entries compare without case, so they are always looked at.
    if (!p.foreign_open_named(name) &&
        (id != kNoId ? !p.any_open(id)
                     : !p.any_open(kNoId) || !p.arena->intern_table() ||
                           !p.arena->intern_table()->find(name.data(), name.size())))
        return;
    for (std::size_t k = p.open.size(); k-- > 0;) {
        const OpenEntry& e = p.open[k];
        bool match;
        if (e.ns != kNsHtml)
            match = p.html5 && id != kTemplate && ascii_ieq(name_of(e.element), name);
        else
            match = name_of(e.element) == name;
        if (!match) {
            if (!p.html5 || e.ns != kNsHtml) continue;
            if (blocks_end_tag(id, e)) return;
            continue;
        }
        if (p.html5 && id != kTemplate) {
            for (std::size_t j = k + 1; j < p.open.size(); ++j)
                if (is_html(p.open[j], kTemplate) ||
                    (e.ns == kNsHtml && is_integration_point(p, j)))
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
            uint8_t& m = p.open.back().template_mode;
            if (id == kTr)
                m = 2;
            else if (id == kTd || id == kTh)
                m = 3;
            else if (any_of(id, {kTbody, kThead, kTfoot, kCaption, kColgroup}))
                m = 1;
        }
        return;
    }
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
    if (p.html5 && context_rules(p, name, id)) return;
    close_element(p, name, id);
}

} // namespace morvane::html
