// Start and end tags in every context, with one generic rule set: head and body tags at
// document level only collect attributes, start tags close what their classes close and make
// an element, end tags close the nearest open element of their name within its scope, and
// formatting end tags run the adoption agency. The context-specific rules of each insertion
// mode (lists, forms, selects, tables, frames, foreign content) refine this set.
#include "parse/html/tag_rules.h"

namespace morvane::html {

namespace {

// Linear search over the fifteen listed names with an exact comparison, so the caller must pass
// the lower-cased name. start_tag_rules uses it so that these tags, met before the body has
// started, do not mark the body as started.
bool in_head_set(std::string_view n) noexcept {
    static constexpr std::string_view kHeadSet[] = {
        "base",  "basefont", "bgsound", "link", "meta", "noscript", "script", "style",
        "template", "title", "noframes", "html", "head", "body", "frameset"};
    for (std::string_view h : kHeadSet)
        if (n == h) return true;
    return false;
}

// Reports whether the pending run [text_start, text_end) holds only whitespace and NUL bytes. An
// empty run counts as blank.
bool pending_is_blank(const HtmlParser& p) noexcept {
    for (const char* c = p.text_start; c < p.text_end; ++c)
        if (!is_space(static_cast<unsigned char>(*c)) && *c != '\0') return false;
    return true;
}

// Only the first call records a position. Later calls keep it, so the earliest place where the
// body began wins even when several tags reach here.
void mark_body(HtmlParser& p) noexcept {
    if (!p.body_mark_set) {
        p.body_mark = p.mark();
        p.body_mark_set = true;
    }
}

bool only_html_open(const HtmlParser& p) noexcept {
    return p.open.size() == 1 && p.open[0].id == kHtml;
}

// Closes elements whose implied-close classes the tag closes (HTML: "generate implied end
// tags" as each start tag asks for it).
void close_implied(HtmlParser& p, const StartTag& tag) {
    // popped_any and last_popped remember what the loop removed, so that afterwards a template
    // that becomes current can have its mode reset.
    bool popped_any = false;
    uint8_t last_popped = kNoId;
    // Pops from the top while each top element is closed by the new tag. The first element outside
    // the HTML namespace ends the loop, so implied closing never reaches into or past foreign
    // content.
    while (!p.open.empty()) {
        const OpenEntry& k = p.open.back();
        if (k.ns != kNsHtml) break;
        bool close = closed_by_start(k.id, tag.id);
        // In html5 mode a select start tag does not close an open option through the class table.
        if (close && p.html5 && k.id == kOption && tag.id == kSelect) close = false;
        // Extra html5 closings from implied_close_extra apply in every case but one: an optgroup
        // stays open for an hr or select start tag while no select is open.
        if (!close && p.html5 && implied_close_extra(k.id, tag.id) &&
            (select_open(p) || k.id != kOptgroup || (tag.id != kHr && tag.id != kSelect)))
            close = true;
        if (!close) break;
        // The loop stops without popping at a p when a table starts before any body tag, at a td
        // or th when a table starts, and at any template, which implied closing never crosses.
        if (p.html5 && ((k.id == kP && tag.id == kTable && !p.body_tag_seen) ||
                        (tag.id == kTable && (k.id == kTd || k.id == kTh)) || k.id == kTemplate))
            break;
        // Popping a table also removes the table marker from the formatting list. The search runs
        // from the end and removes only the latest such marker, so entries pushed before it stay.
        if (p.html5 && k.id == kTable) {
            for (std::size_t i = p.formatting.size(); i-- > 0;)
                if (p.formatting[i].marker == kTableMarker) {
                    formatting_remove(p, static_cast<std::ptrdiff_t>(i));
                    break;
                }
        }
        last_popped = k.id;
        popped_any = true;
        p.pop();
    }
    // When table sections, a caption or a colgroup were popped back to a template, that template's
    // template_mode becomes 1, the same value end_tag_rules sets when one of these closes directly
    // under a template.
    if (p.html5 && popped_any && p.current_is_html(kTemplate) &&
        (last_popped == kTbody || last_popped == kThead || last_popped == kTfoot ||
         last_popped == kCaption || last_popped == kColgroup))
        p.open.back().template_mode = 1;
}

// A start tag whose row closes a p: an open p within button scope closes.
void close_p_in_button_scope(HtmlParser& p) noexcept {
    // Quick exit when no p is open anywhere, so the scan below is skipped in the common case.
    if (!p.any_open(kP)) return;
    // Walks down from the top. A foreign element or a button-scope boundary ends the search with
    // nothing closed. The first p found is closed along with everything above it by truncating the
    // stack to i entries: html, body, p, span gives i = 2 and leaves html, body.
    for (std::size_t i = p.open.size(); i-- > 0;) {
        const OpenEntry& e = p.open[i];
        if (e.ns != kNsHtml) return;
        if (e.id == kP) {
            p.set_open_count(i);
            return;
        }
        if (kButtonScopeSet.has(e.id)) return;
    }
}

} // namespace

// Returns ignored when the tag only merges attributes, stop when element insertion fails, and
// created with tag.element set otherwise.
StartResult start_tag_rules(HtmlParser& p, StartTag& tag) {
    const std::string_view t = tag.name;
    if (p.html5 && !p.body_started && !in_head_set(t)) {
        // Leading blank text before anything else is discarded by moving text_start to text_end.
        // This requires no head, body tag or frameset yet, and a document that is empty or a bare
        // html with no children, so such blanks never become a text node.
        if (p.text_start < p.text_end && !p.head_seen && !p.body_tag_seen && !p.frameset_mode &&
            pending_is_blank(p) &&
            (p.open.empty() || (only_html_open(p) && !p.open[0].element->first_child)))
            p.text_start = p.text_end;
        p.body_started = true;
        mark_body(p);
    }
    // head and body at document level make no element
    if (!p.frameset_mode && (t == "head" || t == "body") &&
        (p.open.empty() || (p.html5 && only_html_open(p)))) {
        // Pending text is placed before the document-level head or body tag takes effect. head
        // records its mark; body records the body mark and, in html5 mode, clears frameset_ok.
        flush_pending_text(p, TextFlush::plain);
        if (t == "head") {
            p.head_mark = p.mark();
            p.head_seen = true;
        } else {
            p.body_tag_seen = true;
            if (p.html5) p.frameset_ok = false;
            mark_body(p);
        }
        // Only html5 mode keeps these attributes. In the other mode the tag is dropped with them.
        if (p.html5)
            collect_attributes(p, tag.attributes, tag.end, t == "head" ? p.head_attrs : p.body_attrs);
        return StartResult::ignored;
    }
    // A second html tag, or one met while other elements are open, only merges its attributes into
    // html_attrs.
    if (p.html5 && t == "html" && (p.html_seen || p.open.size() > 1)) {
        flush_pending_text(p, TextFlush::plain);
        collect_attributes(p, tag.attributes, tag.end, p.html_attrs);
        return StartResult::ignored;
    }
    // A later body tag, after the body started and outside frameset mode, merges attributes into
    // body_attrs and clears frameset_ok.
    if (p.html5 && t == "body" && p.body_started && !p.frameset_mode) {
        flush_pending_text(p, TextFlush::plain);
        collect_attributes(p, tag.attributes, tag.end, p.body_attrs);
        p.frameset_ok = false;
        return StartResult::ignored;
    }
    // From here on the tag makes an element. Pending text is placed first with table_aware, so
    // blank text directly in a table part does not reopen formatting elements.
    flush_pending_text(p, TextFlush::table_aware);

    if (p.html5) {
        const ElementRow* row = element_row(tag.id);
        // The low bit of the row's closes_p asks for a p in button scope to close before implied
        // closing runs.
        if (row && (row->closes_p & 1)) close_p_in_button_scope(p);
    }
    // Implied closing runs after the p close and before implied table structure, so any implied
    // parents are built under whatever remains current.
    close_implied(p, tag);
    if (p.html5 && !p.open.empty()) {
        // implied table structure
        if (p.current_is_html(kTemplate)) {
            switch (template_step(p, t)) {
            case 1: return StartResult::ignored;
            case 2: insert_element(p, "tr", kTr); break;
            case 3: insert_element(p, "tbody", kTbody); break;
            case 4:
                if (insert_element(p, "tbody", kTbody)) insert_element(p, "tr", kTr);
                break;
            default: break;
            }
        }
        // Implied parents directly under a table: tr gets a tbody, td or th get a tbody and then a
        // tr, and col gets a colgroup. The tr is inserted only if the tbody was made. For example
        // "<table><td>" yields table, tbody, tr, td.
        if (p.current_is_html(kTable)) {
            if (tag.id == kTr) {
                insert_element(p, "tbody", kTbody);
            } else if (tag.id == kTd || tag.id == kTh) {
                if (insert_element(p, "tbody", kTbody)) insert_element(p, "tr", kTr);
            } else if (tag.id == kCol) {
                insert_element(p, "colgroup", kColgroup);
            }
        } else if ((p.current_is_html(kTbody) || p.current_is_html(kThead) ||
                    p.current_is_html(kTfoot)) &&
                   (tag.id == kTd || tag.id == kTh)) {
            // A cell whose current node is a tbody, thead or tfoot gets an implied tr first.
            insert_element(p, "tr", kTr);
        }
    }
    // For tags whose id asks for it, the active formatting elements are reopened before the new
    // element. no_trailing_reconstruct is cleared so that the final text flush reconstructs again.
    if (p.html5 && id_start_reconstructs(tag.id)) {
        p.no_trailing_reconstruct = false;
        reconstruct_formatting(p);
    }
    // A null element means insertion failed. The stop result makes the driver end the parse.
    tag.element = insert_element(p, t, tag.id);
    if (!tag.element) return StartResult::stop;
    // html_seen blocks a later html tag from making an element. html_tag_explicit lets
    // place_comment put comments after the body into the open tree.
    if (t == "html") {
        p.html_seen = true;
        p.html_tag_explicit = true;
    }
    // The table marker pushed here is the one close_implied and the table end tag later remove.
    if (p.html5 && tag.id == kTable) formatting_push_marker(p, kTableMarker);
    if (tag.id == kForm) p.form_open = true;
    return StartResult::created;
}

// Runs after the attributes and any raw text were read. In html5 mode, without self-closing, void
// elements pop at once, formatting elements join the formatting list, and applet, marquee, object,
// td, th and caption push the scope marker that end_tag_rules later clears back to.
void start_tag_after(HtmlParser& p, StartTag& tag) {
    MorvaneElement* e = tag.element;
    // on_top is taken before anything changes, so a pop only ever removes this element and never
    // whatever else happens to be current.
    const bool on_top = p.current() == e;
    if (p.html5 && !tag.self_closing) {
        if (id_is_void(tag.id)) {
            if (on_top) p.pop();
        } else if (id_is_formatting(tag.id)) {
            formatting_push(p, e);
        } else if (tag.id == kApplet || tag.id == kMarquee || tag.id == kObject ||
                   tag.id == kTd || tag.id == kTh || tag.id == kCaption) {
            formatting_push_marker(p, kScopeMarker);
        }
        return;
    }
    if (!on_top) return;
    // HTML mode keeps a self-closed HTML element open unless it is void
    if (id_is_void(tag.id) || (tag.self_closing && !p.html5)) p.pop();
}

void end_tag_rules(HtmlParser& p, std::string_view name, std::string_view written) {
    (void)written;
    // In html5 mode "</br>" acts like a br start tag. An open noscript in head closes first, then
    // a br element is made and popped at once, and the body counts as started.
    if (p.html5 && name == "br") {
        if (in_head_noscript(p)) p.pop();
        if (insert_element(p, "br", kBr)) p.pop();
        p.body_started = true;
        return;
    }
    if (name.empty()) return;
    // With nothing open in html5 mode, only body, html, and a p after the body started go on to
    // the rules below. goes_on tests `written`, the name as it stands in the input. Other head or
    // html end tags close the head at the current mark, html also setting after_html; body sets
    // after_body and html_seen.
    if (p.open.empty()) {
        if (!p.html5) return;
        const bool goes_on = written == "body" || written == "html" || (p.body_started && name == "p");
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
    const uint8_t id = element_lookup(name);
    // End tags of void elements change nothing; br was handled above.
    if (id_is_void(id)) return;
    // An html5 "</p>" looks for an open p in button scope, with select also a boundary. When none
    // is found, an empty p is made and closed at once.
    if (p.html5 && name == "p" && p.body_started) {
        bool open_p = false;
        if (p.any_open(kP))
            for (std::size_t i = p.open.size(); i-- > 0 && !open_p;) {
            const OpenEntry& e = p.open[i];
            if (e.ns == kNsHtml && e.id == kP) open_p = true;
            else if (e.ns != kNsHtml || kButtonScopeSet.has(e.id) || e.id == kSelect) break;
        }
        if (!open_p) {
            if (insert_element(p, "p", kP)) p.pop();
            return;
        }
    }
    // A formatting end tag goes to the adoption agency. A true result means it handled the tag;
    // otherwise the generic rule below runs.
    if (p.html5 && id_is_formatting(id) && adoption_agency(p, name)) return;
    if (p.html5) {
        // "</html>" only sets the after_html, after_body and head_closed flags and a head-closed
        // mark. The open elements stay open.
        if (name == "html") {
            p.after_html = p.after_body = p.head_closed = true;
            p.head_closed_mark = p.mark();
            p.content_after_body = false;
            return;
        }
        // The body search compares element names, not ids. In both branches no element is popped;
        // only the after-body state and marks change.
        if (name == "body") {
            bool body_open = false;
            for (const OpenEntry& e : p.open) body_open = body_open || name_of(e.element) == "body";
            if (body_open) {
                p.content_after_body = false;
                p.after_body = true;
            } else {
                p.after_body = p.html_seen = true;
                mark_body(p);
            }
            return;
        }
        // With a head open, only the head-closed mark is set and the tag goes on to the generic
        // close. With no head before the body or any head closing, the tag closes an implied head
        // and stops here.
        if (name == "head") {
            if (p.has_open_id(kHead)) {
                p.head_closed = true;
                p.head_closed_mark = p.mark();
            } else if (!p.head_closed && !p.body_started && !p.frameset_mode) {
                // HTML: "in head" / "before head", a head end tag closes the (implied) head
                p.head_seen = p.head_closed = true;
                p.head_closed_mark = p.mark();
                return;
            }
        }
    }
    // Generic end tag: the nearest open element of that name, within the tag's scope. A name
    // no open element has (by ID, or never interned at all) changes nothing.
    if (id != kNoId ? !p.any_open(id)
                    : !p.any_open(kNoId) || !p.arena->intern_table() ||
                          !p.arena->intern_table()->find(name.data(), name.size()))
        return;
    const bool special_tag = id_is_special(id);
    // Searches down from the top for the nearest match. HTML entries compare names exactly;
    // foreign entries compare case-insensitively, since `name` is lower-cased.
    for (std::size_t k = p.open.size(); k-- > 0;) {
        const OpenEntry& e = p.open[k];
        const bool match = e.ns == kNsHtml ? name_of(e.element) == name
                                           : ascii_ieq(name_of(e.element), name);
        // On a mismatch in html5 mode, scope decides whether to keep looking. template and heading
        // names search the whole stack. Formatting names stop at any special element other than
        // div, p and address. Special names stop at button, marquee, object or applet (not for
        // address), and li, dd and dt stop at ul or ol. Other names stop at any special element.
        if (!match) {
            if (!p.html5 || e.ns != kNsHtml) continue;
            if (name == "template" || is_heading_name(name)) continue;
            if (id_is_formatting(id)) {
                if (id_is_special(e.id) && e.id != kDiv && e.id != kP && e.id != 2 /* address */)
                    return;
                continue;
            }
            if (special_tag) {
                if ((e.id == kButton || e.id == kMarquee || e.id == kObject || e.id == kApplet) &&
                    name != "address")
                    return;
                if ((name == "li" || name == "dd" || name == "dt") && (e.id == kUl || e.id == kOl))
                    return;
                continue;
            }
            if (id_is_special(e.id)) return;
            continue;
        }
        // A template above the match blocks the close, and the tag is dropped.
        if (p.html5 && name != "template") {
            for (std::size_t j = k + 1; j < p.open.size(); ++j)
                if (p.open[j].ns == kNsHtml && p.open[j].id == kTemplate) return;
        }
        const uint8_t matched = e.id;
        // Truncating to k entries pops the match and everything above it. With html, body, div,
        // span, b and "</div>", k = 2 leaves html, body.
        p.set_open_count(k);
        if (!p.html5) return;
        // After a table closes, formatting elements left on top that still have entries after the
        // last marker are popped, then the table's marker goes. If the list held at least two
        // markers, no_trailing_reconstruct keeps the final text flush from reconstructing.
        if (name == "table") {
            while (!p.open.empty() && p.open.back().ns == kNsHtml &&
                   id_is_formatting(p.open.back().id) &&
                   formatting_find_after_marker(p, name_of(p.current())) >= 0)
                p.pop();
            if (!p.formatting.empty() && p.formatting.back().marker == kTableMarker) {
                int markers = 0;
                for (const FormattingEntry& f : p.formatting) markers += f.marker != kNotMarker;
                p.formatting.pop_back();
                if (markers >= 2) p.no_trailing_reconstruct = true;
            }
        }
        if (name == "frameset" && p.frameset_mode) p.after_frameset = true;
        // A template that becomes current takes its template_mode from the closed name: 2 after
        // tr, 3 after td or th, and 1 after a section, caption or colgroup.
        if (p.current_is_html(kTemplate)) {
            uint8_t& m = p.open.back().template_mode;
            if (name == "tr") m = 2;
            else if (name == "td" || name == "th") m = 3;
            else if (name == "tbody" || name == "thead" || name == "tfoot" || name == "caption" ||
                     name == "colgroup")
                m = 1;
        }
        // These elements clear the formatting list back to the last marker. applet, marquee,
        // object, td, th and caption are the ones start_tag_after pushes a scope marker for.
        if (matched == kApplet || matched == kMarquee || matched == kObject || matched == kTd ||
            matched == kTh || matched == kCaption || matched == kTemplate)
            formatting_clear_to_marker(p);
        return;
    }
}

} // namespace morvane::html
