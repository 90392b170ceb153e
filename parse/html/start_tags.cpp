// What a start tag does, rule by rule in a fixed order: the document-level, frameset, template,
// select, head-noscript, form, html and body rules that ignore or divert it (HTML: the start-tag
// parts of the insertion modes), foreign content, then the implied closes (lists, paragraphs,
// implied end tags, table structure, anchors, buttons), element creation and what follows it.
#include <algorithm>

#include "parse/html/foreign.h"
#include "parse/html/tag_rules.h"

namespace morvane::html {

namespace {

bool in_head_set(std::string_view n) noexcept {
    static constexpr std::string_view kHeadSet[] = {
        "base",     "basefont", "bgsound", "link", "meta", "noscript", "script",  "style",
        "template", "title",    "noframes", "html", "head", "body",     "frameset"};
    for (std::string_view h : kHeadSet)
        if (n == h) return true;
    return false;
}

bool pending_is_blank(const HtmlParser& p) noexcept {
    for (const char* c = p.text_start; c < p.text_end; ++c)
        if (!is_space(static_cast<unsigned char>(*c)) && *c != '\0') return false;
    return true;
}

bool is_html(const OpenEntry& e, uint8_t id) noexcept { return e.ns == kNsHtml && e.id == id; }

bool any_of(uint8_t id, std::initializer_list<uint8_t> ids) noexcept {
    for (uint8_t x : ids)
        if (x == id) return true;
    return false;
}

bool is_table_tag(uint8_t id) noexcept {
    return id == kTr || id == kTd || id == kTh || id == kTbody || id == kThead || id == kTfoot ||
           id == kCaption || id == kColgroup || id == kCol;
}

std::ptrdiff_t topmost(HtmlParser& p, uint8_t id) {
    return p.any_open(id) ? topmost_html(p, id, {}) : -1;
}

// Pops the topmost HTML entry with the ID and everything above it.
void pop_to_below(HtmlParser& p, uint8_t id) {
    if (std::ptrdiff_t i = topmost(p, id); i >= 0) p.set_open_count(static_cast<std::size_t>(i));
}

// Walking down from the current node, the first HTML entry with the ID `a` or `b` is popped
// with everything above it, unless an entry of the class `stop` comes first.
void pop_through(HtmlParser& p, WalkClass stop, uint8_t a, uint8_t b = kNoId) {
    const std::ptrdiff_t m = std::max(topmost(p, a), b == kNoId ? -1 : topmost(p, b));
    if (m >= 0 && m >= walk_floor(p, stop)) p.set_open_count(static_cast<std::size_t>(m));
}

// Cuts the stack back to the nearest table (or, with `or_tr`, table or tr) entry; a template
// entry stops the walk and nothing is cut.
void cut_back_to_table(HtmlParser& p, bool or_tr) {
    const std::ptrdiff_t m = std::max(topmost(p, kTable), or_tr ? topmost(p, kTr) : -1);
    if (m >= 0 && m > topmost(p, kTemplate)) p.set_open_count(static_cast<std::size_t>(m) + 1);
}

void pop_table(HtmlParser& p) {
    for (std::size_t i = p.formatting.size(); i-- > 0;)
        if (p.formatting[i].marker == kTableMarker) {
            formatting_remove(p, static_cast<std::ptrdiff_t>(i));
            return;
        }
}

// Implied end tags: the current node closes while the tag's classes close it.
void close_implied(HtmlParser& p, const StartTag& tag) {
    bool popped_any = false;
    uint8_t last_popped = kNoId;
    while (!p.open.empty()) {
        const OpenEntry k = p.open.back();
        bool close = false;
        if (closed_by_start(k.id, tag.id)) {
            if (!p.html5) {
                p.pop();
                continue;
            }
            close = !(k.id == kOption && tag.id == kSelect);
        }
        if (!close && p.html5) {
            if (implied_close_extra(k.id, tag.id) &&
                (select_open(p) || k.id != kOptgroup || (tag.id != kHr && tag.id != kSelect))) {
                close = true;
            } else if (tag.id == kTable) {
                // an open table further down, above any cell, template (or p before a body
                // tag): cut back to it and look again
                const std::ptrdiff_t table = topmost(p, kTable);
                if (table >= 0 && table > walk_floor(p, kWalkCellOrTemplate) &&
                    (p.body_tag_seen || table > topmost(p, kP))) {
                    p.set_open_count(static_cast<std::size_t>(table) + 1);
                    continue;
                }
            }
        }
        if (!close || !p.html5) break;
        if ((k.id == kP && tag.id == kTable && !p.body_tag_seen) ||
            (tag.id == kTable && (k.id == kTd || k.id == kTh)) || k.id == kTemplate)
            break;
        if (k.id == kTable) pop_table(p);
        last_popped = k.id;
        popped_any = true;
        p.pop();
    }
    if (p.html5 && popped_any && p.current_is_html(kTemplate) &&
        any_of(last_popped, {kTbody, kThead, kTfoot, kCaption, kColgroup}))
        p.open.back().template_mode = 1;
}

// The table-structure rules: template contents, cutting back to the table, implied sections.
// False when the tag is ignored.
bool table_structure(HtmlParser& p, const StartTag& tag) {
    const uint8_t t = tag.id;
    if (!is_table_tag(t) && !p.current_is_html(kTemplate) && !p.current_is_html(kColgroup) &&
        !p.input_hidden)
        return true; // none of the rules below applies
    if (!p.current_is_html(kTemplate) && is_table_tag(t) && p.any_open(kTemplate) &&
        walk_floor(p, kWalkTablePart) < topmost(p, kTemplate))
        return false; // no table part above the template
    if (p.current_is_html(kTemplate)) {
        switch (template_step(p, tag.name)) {
        case 1: return false;
        case 2: insert_element(p, "tr", kTr); break;
        case 3: insert_element(p, "tbody", kTbody); break;
        case 4:
            if (insert_element(p, "tbody", kTbody)) insert_element(p, "tr", kTr);
            break;
        default: break;
        }
    }
    const uint8_t k = p.current_id();
    if (any_of(t, {kCaption, kCol, kColgroup, kTbody, kTfoot, kThead, kTd, kTh, kTr})) {
        const bool stays = k == kTable ||
                           (any_of(k, {kTbody, kThead, kTfoot, kTr, kTd, kTh}) &&
                            !any_of(t, {kCaption, kCol, kColgroup})) ||
                           (k == kCaption && t != kCaption) ||
                           (k == kColgroup && (t == kCaption || t == kCol));
        if ((k == kCaption && any_of(t, {kTd, kTh, kTr})) || !stays)
            cut_back_to_table(p, t == kTd || t == kTh);
    }
    if (k == kColgroup && !any_of(t, {kCaption, kCol, kColgroup, kTemplate}))
        cut_back_to_table(p, false);
    if (p.input_hidden && p.open.size() > 1 && p.current_is_html(kForm) &&
        is_html(p.open[p.open.size() - 2], kTable)) {
        p.pop();
        p.form_open = false;
    }
    // the current node is HTML here (a foreign one would be an integration point, and none
    // of those is named like a table part), so its ID tells its name
    if (p.current_is_html(kTable)) {
        if (t == kTr) {
            insert_element(p, "tbody", kTbody);
        } else if (t == kTd || t == kTh) {
            if (insert_element(p, "tbody", kTbody)) insert_element(p, "tr", kTr);
        } else if (t == kCol) {
            insert_element(p, "colgroup", kColgroup);
        }
    } else if ((p.current_is_html(kTbody) || p.current_is_html(kThead) ||
                p.current_is_html(kTfoot)) &&
               (t == kTd || t == kTh)) {
        insert_element(p, "tr", kTr);
    }
    return true;
}

// An a or nobr start tag while an earlier one is still active.
void close_active_anchor(HtmlParser& p, const StartTag& tag) {
    if (formatting_find(p, tag.name) < 0) return;
    const std::ptrdiff_t after = formatting_find_after_marker(p, tag.name);
    if (after >= 0) {
        const std::ptrdiff_t si = p.open_index(p.formatting[static_cast<std::size_t>(after)].element);
        if (si >= 0)
            for (std::size_t j = static_cast<std::size_t>(si) + 1; j < p.open.size(); ++j) {
                const OpenEntry& e = p.open[j];
                if (e.ns != kNsHtml ||
                    any_of(e.id, {kApplet, kCaption, kTable, kTd, kTh, kMarquee, kObject, kTemplate}))
                    return;
            }
    }
    adoption_agency(p, tag.name);
    const std::ptrdiff_t still = formatting_find(p, tag.name);
    if (still < 0) return;
    MorvaneElement* e = p.formatting[static_cast<std::size_t>(still)].element;
    formatting_remove(p, still);
    if (std::ptrdiff_t si = p.open_index(e); si >= 0) p.erase_at(static_cast<std::size_t>(si));
}

StartResult ignore(HtmlParser& p) {
    flush_pending_text(p, TextFlush::plain);
    return StartResult::ignored;
}

StartResult collect_and_ignore(HtmlParser& p, const StartTag& tag, Vector<CollectedAttribute>& into) {
    flush_pending_text(p, TextFlush::plain);
    collect_attributes(p, tag.attributes, tag.end, into);
    return StartResult::ignored;
}

// Element creation and the settings that belong to the new element.
StartResult create(HtmlParser& p, StartTag& tag) {
    if (tag.ns == kNsHtml) {
        if (p.html5 && id_start_reconstructs(tag.id)) {
            p.no_trailing_reconstruct = false;
            reconstruct_formatting(p);
        }
        tag.element = insert_element(p, tag.name, tag.id);
    } else {
        tag.element = insert_foreign_element(p, tag.name, tag.ns);
    }
    if (!tag.element) return StartResult::stop;
    if (tag.ns != kNsHtml) return StartResult::created;
    if (tag.id == kHtml) {
        p.html_seen = true;
        p.html_tag_explicit = true;
    }
    if (p.html5 && tag.id == kTable) formatting_push_marker(p, kTableMarker);
    if (tag.id == kForm && !(p.html5 && p.any_open(kTemplate))) p.form_open = true;
    if (p.html5 && tag.id == kTemplate) p.open.back().template_mode = 0;
    return StartResult::created;
}

} // namespace

void mark_body(HtmlParser& p) noexcept {
    if (!p.body_mark_set) {
        p.body_mark = p.mark();
        p.body_mark_set = true;
    }
}

bool only_html_open(const HtmlParser& p) noexcept {
    return p.open.size() == 1 && p.open[0].id == kHtml;
}

StartResult start_tag_rules(HtmlParser& p, StartTag& tag) {
    const std::string_view t = tag.name;
    const uint8_t id = tag.id;
    tag.ns = kNsHtml;
    const bool h5 = p.html5;

    // body start: the first tag that does not belong to the head
    if (h5 && !p.body_started && !in_head_set(t)) {
        if (p.text_start < p.text_end && !p.head_seen && !p.body_tag_seen && !p.frameset_mode &&
            pending_is_blank(p) &&
            (p.open.empty() || (only_html_open(p) && !p.open[0].element->first_child)))
            p.text_start = p.text_end;
        p.body_started = true;
        mark_body(p);
    }
    // head and body at document level make no element
    if (!p.frameset_mode && (id == kHead || id == kBody) &&
        (p.open.empty() || (h5 && only_html_open(p)))) {
        flush_pending_text(p, TextFlush::plain);
        if (id == kHead) {
            p.head_mark = p.mark();
            p.head_seen = true;
        } else {
            p.body_tag_seen = true;
            if (h5) p.frameset_ok = false;
            mark_body(p);
        }
        if (h5) collect_attributes(p, tag.attributes, tag.end, id == kHead ? p.head_attrs : p.body_attrs);
        return StartResult::ignored;
    }
    bool frameset_accepted = false;
    if (h5 && id == kFrameset && !in_foreign_content(p)) {
        // HTML: "in body", a frameset start tag replaces the body while nothing showed yet
        if (!p.frameset_mode) {
            if (!p.frameset_ok || p.any_open(kTemplate)) return ignore(p);
            p.frameset_mode = true;
            p.set_open_count(!p.open.empty() && p.open[0].id == kHtml ? 1 : 0);
        } else if (p.open.empty()) {
            return ignore(p);
        }
        frameset_accepted = true;
    }
    if (!frameset_accepted) {
        if (h5 && p.frameset_mode && id != kFrameset) {
            if (id == kHead || id == kBody || (id == kHtml && !p.html_seen)) return ignore(p);
        }
        if (h5 && p.any_open(kTemplate) && (id == kHtml || id == kHead || id == kBody))
            return ignore(p);
    }
    // HTML: "in frameset", "after frameset": only frame, frameset, noframes and html
    if (h5 && p.frameset_mode && (!p.open.empty() || p.after_html || p.after_frameset) &&
        !any_of(id, {kFrameset, kFrame, kNoframes, kHtml})) {
        if (pending_is_blank(p))
            flush_pending_text(p, TextFlush::plain);
        else
            p.text_start = p.text_end;
        return StartResult::ignored;
    }
    flush_pending_text(p, TextFlush::table_aware);

    if (h5 && select_open(p)) {
        // HTML: "in select", "in select in table"
        if (id == kSelect) {
            pop_to_below(p, kSelect);
            return ignore(p);
        }
        if (any_of(id, {kInput, kKeygen, kTextarea})) {
            pop_to_below(p, kSelect);
        } else if (any_of(id, {kTr, kTd, kTh, kTbody, kThead, kTfoot, kCaption, kTable})) {
            // HTML: "in select in table": the select closes when a table holds it
            const std::ptrdiff_t select = topmost(p, kSelect), table = topmost(p, kTable);
            if (table < 0 || select < table) return ignore(p);
            p.set_open_count(static_cast<std::size_t>(select));
        } else if (!any_of(id, {kOption, kOptgroup, kScript, kTemplate, kHr})) {
            return ignore(p);
        }
    }
    if (h5 && in_head_noscript(p)) {
        // HTML: "in head noscript"
        if (id == kHtml) return collect_and_ignore(p, tag, p.html_attrs);
        if (id == kHead || id == kNoscript) return ignore(p);
        if (!any_of(id, {kLink, kMeta, kStyle, kBase, kBasefont, kBgsound, kTemplate, kScript,
                         kNoframes}))
            p.pop();
    }
    if (h5) {
        // HTML: a form inside a form is dropped, except inside a template
        if (id == kForm && p.form_open && !p.any_open(kTemplate)) return ignore(p);
        if (id == kHtml && (p.html_seen || p.open.size() > 1))
            return collect_and_ignore(p, tag, p.html_attrs);
        if (id == kBody && p.body_started && !p.frameset_mode) {
            p.frameset_ok = false;
            return collect_and_ignore(p, tag, p.body_attrs);
        }
        if ((is_table_tag(id) || id == kHead) && !p.any_open(kTable) &&
            !p.any_open(kColgroup) && !p.any_open(kTemplate) && !in_foreign_content(p))
            return ignore(p);
        if (id == kFrame && !(p.frameset_mode && !p.after_frameset)) return ignore(p);

        // foreign content
        if ((t == "svg" || t == "math") && select_open(p)) return ignore(p);
        const uint8_t ns = start_tag_namespace(p, t);
        if (ns != kNsHtml) {
            const bool breaks_out =
                is_breakout_tag(t) || (t == "font" && font_breaks_out(tag.attributes, tag.end));
            if (!breaks_out) {
                if (p.current_is_html(kColgroup)) cut_back_to_table(p, false);
                // HTML: "in body", svg and math reconstruct the formatting elements first
                if (!in_foreign_content(p)) {
                    p.no_trailing_reconstruct = false;
                    reconstruct_formatting(p);
                }
                tag.ns = ns;
                return create(p, tag);
            }
            while (in_foreign_content(p)) p.pop();
        } else if (t == "svg" || t == "math") {
            tag.ns = t == "svg" ? kNsSvg : kNsMathml;
            reconstruct_formatting(p);
            return create(p, tag);
        }
    }

    // definition and list items
    if (h5 && (id == kDd || id == kDt)) pop_through(p, kWalkDefinition, kDd, kDt);
    if (p.html5 && id == kLi) pop_through(p, kWalkListItem, kLi);
    if (p.html5 && (id == kDd || id == kDt)) pop_through(p, kWalkDefault, kDd, kDt);
    // a start tag that closes a paragraph
    if (p.html5 && id < kElementCount && (kElementTable[id].closes_p & 1))
        pop_through(p, kWalkButtonScope, kP);
    close_implied(p, tag);
    if (h5 && !p.open.empty() && !table_structure(p, tag)) return ignore(p);
    if (p.html5 && (id == kA || id == kNobr) && !p.any_open(kTemplate))
        close_active_anchor(p, tag);
    if (h5 && id == kButton) pop_through(p, kWalkButton, kButton);
    return create(p, tag);
}

void start_tag_after(HtmlParser& p, StartTag& tag) {
    MorvaneElement* e = tag.element;
    const bool on_top = p.current() == e;
    if (tag.ns != kNsHtml) {
        walk_refresh_top(p); // an annotation-xml is an integration point by its attributes
        if (tag.self_closing && on_top) p.pop();
        return;
    }
    // HTML mode reads a self-closing flag only on foreign elements: a self-closed HTML
    // element that is not void stays open and is an element like any other
    if (p.html5) {
        if (id_is_void(tag.id)) {
            if (on_top) p.pop();
        } else if (id_is_formatting(tag.id)) {
            formatting_push(p, e);
        } else if (any_of(tag.id, {kApplet, kMarquee, kObject, kTd, kTh, kCaption, kTemplate})) {
            formatting_push_marker(p, kScopeMarker);
        }
        return;
    }
    if (on_top && (id_is_void(tag.id) || tag.self_closing)) p.pop();
}

} // namespace morvane::html
