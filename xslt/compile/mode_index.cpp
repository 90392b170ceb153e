// The indexes built once a stylesheet's declarations are compiled: the hash of rules by name
// and, per mode, rules by leading element name and by one attribute-equality test. A rule that
// no index can take goes on its mode's generic list, so a run that tries the index entry and
// the generic list sees every rule that can match.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "xslt/compile/records.h"
#include "xslt/compile/stylesheet.h"

namespace morvane::xslt {

namespace {

constexpr uint64_t kHashBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kHashPrime = 0x100000001B3ull;

// Folds the high 32 bits into the low ones and keeps only the bits under capacity - 1, so capacity
// must be a power of two. For example, hash 0x0000000500000003 with capacity 16 gives (3 ^ 5) & 15
// = 6.
uint64_t slot_of(uint64_t hash, uint64_t capacity) noexcept {
    return (capacity - 1) & (hash ^ (hash >> 32));
}

// The list field is 32-bit but array_reserve_one works on a 64-bit capacity, so the value is
// copied out and back. Growth gives 4 slots first, then 8, 16 and so on; on failure the list is
// unchanged.
bool rule_list_append(RuleList* list, TemplateRule* rule) noexcept {
    uint64_t capacity = list->capacity;
    if (!array_reserve_one(&list->rules, list->count, &capacity, 4)) return false;
    list->capacity = static_cast<uint32_t>(capacity);
    list->rules[list->count++] = rule;
    return true;
}

// Two NULLs compare equal, which is how the unnamed mode, with a NULL name, finds its own table.
bool strings_equal(const char* a, const char* b) noexcept {
    if (!a || !b) return a == b;
    return std::strcmp(a, b) == 0;
}

// The attribute key, or false when it does not fit the buffer.
bool format_attr_key(char* out, std::size_t size, const char* element, const char* attribute,
                     const char* value) noexcept {
    // snprintf returns the full length it wanted, so a result at or past size means the key was
    // cut. Keys built from pattern_keys always fit: 63 + 47 + 95 bytes plus two separators is 207,
    // under the 216-byte buffer, so only a lookup with longer strings fails here.
    const int n = std::snprintf(out, size, "%s%c%s%c%s", element, kAttrKeySeparator, attribute,
                                kAttrKeySeparator, value);
    return n >= 0 && static_cast<std::size_t>(n) < size;
}

constexpr std::size_t kAttrKeyBuffer = 216;

// Adds the rule under the alternative's attribute key; false when the index is too full or
// memory runs out.
bool index_attribute(ModeTable* mode, const MatchPattern* p, TemplateRule* rule) noexcept {
    char key[kAttrKeyBuffer];
    if (!format_attr_key(key, sizeof key, p->element_name, p->attr_name, p->attr_value))
        return false;
    const uint64_t length = std::strlen(key);
    // Linear probing: on a collision the search moves to the next slot, wrapping by the
    // power-of-two mask, until it meets the same key or an empty slot.
    uint64_t slot = slot_of(rule_hash(key, length), mode->attr_index_capacity);
    while (mode->attr_index[slot].key) {
        if (std::strcmp(mode->attr_index[slot].key, key) == 0)
            return rule_list_append(&mode->attr_index[slot].list, rule);
        slot = (slot + 1) & (mode->attr_index_capacity - 1);
    }
    // A new key is refused once three quarters of the slots are used (12 of 16). This keeps at
    // least one slot empty, so every probe loop here and in mode_attr_index_find ends; the refused
    // alternative then goes to the generic list.
    if (mode->attr_index_used * 4 >= mode->attr_index_capacity * 3) return false;
    AttrIndexEntry& entry = mode->attr_index[slot];
    // The table owns its copy of the key. If the rule cannot be appended, the copy is dropped and
    // the slot left empty, so the table is as it was before the call.
    entry.key = heap_strdup(std::string_view(key, length));
    if (!entry.key) return false;
    if (!rule_list_append(&entry.list, rule)) {
        heap_free(entry.key);
        entry.key = nullptr;
        return false;
    }
    ++mode->attr_index_used;
    return true;
}

bool index_name(ModeTable* mode, const MatchPattern* p, TemplateRule* rule) noexcept {
    const char* name = p->element_name;
    // The name index has a fixed kNameIndexSlots slots, and the modulo wraps the probe around.
    uint64_t slot = slot_of(rule_hash(name, std::strlen(name)), kNameIndexSlots);
    while (mode->name_index[slot].name) {
        if (std::strcmp(mode->name_index[slot].name, name) == 0)
            return rule_list_append(&mode->name_index[slot].list, rule);
        slot = (slot + 1) % kNameIndexSlots;
    }
    // At most kNameIndexMaxUsed distinct names per mode; past that the alternative goes to the
    // generic list.
    if (mode->name_index_used >= kNameIndexMaxUsed) return false;
    NameIndexEntry& entry = mode->name_index[slot];
    // The rule is appended before the name is set, so a failed append leaves the slot still empty.
    // The name is not copied: it points into the MatchPattern's element_name array, which lives as
    // long as the rule.
    if (!rule_list_append(&entry.list, rule)) return false;
    entry.name = name;
    ++mode->name_index_used;
    return true;
}

// Finds the table by mode name or appends a zeroed one. Growing s->modes moves the array, so a
// pointer from one call must not be kept across the next; capacity is the caller's running
// capacity for that array.
ModeTable* mode_for(Stylesheet* s, const char* name, uint64_t* capacity) noexcept {
    for (uint64_t i = 0; i < s->mode_count; ++i)
        if (strings_equal(s->modes[i].mode_name, name)) return &s->modes[i];
    if (!array_reserve_one(&s->modes, s->mode_count, capacity, 4)) return nullptr;
    ModeTable* m = &s->modes[s->mode_count++];
    std::memset(static_cast<void*>(m), 0, sizeof *m);
    m->mode_name = name;
    m->name_index_capacity = kNameIndexSlots;
    return m;
}

// Index one alternative; false when it went into neither index.
bool index_alternative(ModeTable* mode, const MatchPattern* p, TemplateRule* rule,
                       uint32_t attr_capacity) noexcept {
    // An alternative with an attribute test is filed only under its attribute key, even though it
    // also has an element name. Each index array is allocated and zeroed on first use in the mode,
    // since a NULL key or name marks an empty slot.
    if (p->has_attr_test) {
        if (!mode->attr_index) {
            mode->attr_index =
                static_cast<AttrIndexEntry*>(heap_alloc(sizeof(AttrIndexEntry) * attr_capacity));
            if (!mode->attr_index) return false;
            std::memset(static_cast<void*>(mode->attr_index), 0,
                        sizeof(AttrIndexEntry) * attr_capacity);
            mode->attr_index_capacity = attr_capacity;
        }
        return index_attribute(mode, p, rule);
    }
    if (p->has_element_name) {
        if (!mode->name_index) {
            mode->name_index =
                static_cast<NameIndexEntry*>(heap_alloc(sizeof(NameIndexEntry) * kNameIndexSlots));
            if (!mode->name_index) return false;
            std::memset(static_cast<void*>(mode->name_index), 0,
                        sizeof(NameIndexEntry) * kNameIndexSlots);
        }
        return index_name(mode, p, rule);
    }
    // An alternative with neither key returns false, and the caller puts the rule on the generic
    // list.
    return false;
}

} // namespace

uint64_t rule_hash(const char* key, uint64_t length) noexcept {
    // Each byte is XORed in and then the hash is multiplied. The unsigned char cast keeps bytes
    // above 0x7F from sign-extending into the high bits.
    uint64_t h = kHashBasis;
    for (uint64_t i = 0; i < length; ++i) {
        h ^= static_cast<unsigned char>(key[i]);
        h *= kHashPrime;
    }
    return h;
}

bool build_template_indexes(Stylesheet* s) noexcept {
    // Capacity is the smallest power of two from 8 that is at least twice the template count: 3
    // templates give 8, 5 give 16. At most half the slots fill, so a probe always reaches the name
    // or an empty slot.
    if (s->template_count > 0) {
        uint64_t capacity = 8;
        while (capacity < 2 * s->template_count) capacity *= 2;
        s->named_templates =
            static_cast<TemplateRule**>(heap_alloc(sizeof(TemplateRule*) * capacity));
        if (!s->named_templates) return false;
        {
            std::memset(s->named_templates, 0, sizeof(TemplateRule*) * capacity);
            s->named_template_capacity = capacity;
            for (TemplateRule* r = s->templates; r; r = r->next) {
                if (!r->name) continue;
                uint64_t slot = slot_of(rule_hash(r->name, std::strlen(r->name)), capacity);
                while (s->named_templates[slot] &&
                       std::strcmp(s->named_templates[slot]->name, r->name) != 0)
                    slot = (slot + 1) & (capacity - 1);
                s->named_templates[slot] = r; // a later rule of the same name replaces it
            }
        }
    }
    // Attribute tests are counted over every mode, so each mode's attribute index is sized for the
    // whole stylesheet. Up to 8 tests keep 16 slots (12 fit under the 75% limit); 20 tests start
    // at 32 and double to 64, since 2 × 20 = 40.
    uint64_t attr_tests = 0;
    for (TemplateRule* r = s->templates; r; r = r->next)
        for (MatchPattern* p = r->patterns; p; p = p->next) attr_tests += p->has_attr_test;
    uint32_t attr_capacity = 16;
    if (attr_tests >= 9) {
        attr_capacity = 32;
        while (attr_capacity < 2 * attr_tests) attr_capacity *= 2;
    }
    uint64_t mode_capacity = 0;
    for (TemplateRule* r = s->templates; r; r = r->next) {
        // Rules with only a name have no patterns and belong to no mode.
        if (!r->patterns) continue;
        ModeTable* mode = mode_for(s, r->mode, &mode_capacity);
        if (!mode || !mode_table_add_rule(mode, r, attr_capacity)) return false;
    }
    return true;
}

bool mode_table_add_rule(ModeTable* mode, TemplateRule* rule, uint32_t attr_capacity) noexcept {
    // Each alternative is tried on its own, so a rule can sit in an index for one alternative and
    // on the generic list for another. It goes on the generic list once, however many of its
    // alternatives fail.
    if (!rule_list_append(&mode->rules, rule)) return false;
    bool generic = false;
    for (MatchPattern* p = rule->patterns; p; p = p->next)
        if (!index_alternative(mode, p, rule, attr_capacity)) generic = true;
    // an alternative no index took, for being full or for memory, is found here instead
    return !generic || rule_list_append(&mode->generic_rules, rule);
}

void mode_table_clear(ModeTable* m) noexcept {
    if (m->attr_index) {
        // Each slot's key copy and rule array belong to the table; the names in name_index are
        // borrowed and are not freed here.
        for (uint32_t k = 0; k < m->attr_index_capacity; ++k) {
            heap_free(m->attr_index[k].key);
            heap_free(m->attr_index[k].list.rules);
        }
    }
    if (m->name_index)
        for (uint32_t k = 0; k < kNameIndexSlots; ++k) heap_free(m->name_index[k].list.rules);
    heap_free(m->attr_index);
    heap_free(m->name_index);
    heap_free(m->rules.rules);
    heap_free(m->generic_rules.rules);
    // Zeroing leaves the table as mode_for makes it, before its name is set.
    std::memset(static_cast<void*>(m), 0, sizeof *m);
}

// Probing stops at the first empty slot; build_template_indexes keeps the table at most half full.
TemplateRule* named_template_find(const Stylesheet* s, const char* name) noexcept {
    if (!s || !name || !s->named_templates) return nullptr;
    uint64_t slot = slot_of(rule_hash(name, std::strlen(name)), s->named_template_capacity);
    while (TemplateRule* r = s->named_templates[slot]) {
        if (std::strcmp(r->name, name) == 0) return r;
        slot = (slot + 1) & (s->named_template_capacity - 1);
    }
    return nullptr;
}

const AttrIndexEntry* mode_attr_index_find(const ModeTable* mode, const char* element,
                                           const char* attribute, const char* value) noexcept {
    // A key that does not fit the buffer cannot be in the table, because every stored key fit the
    // same buffer.
    if (!mode || !mode->attr_index || !element || !attribute || !value) return nullptr;
    char key[kAttrKeyBuffer];
    if (!format_attr_key(key, sizeof key, element, attribute, value)) return nullptr;
    uint64_t slot = slot_of(rule_hash(key, std::strlen(key)), mode->attr_index_capacity);
    while (mode->attr_index[slot].key) {
        if (std::strcmp(mode->attr_index[slot].key, key) == 0) return &mode->attr_index[slot];
        slot = (slot + 1) & (mode->attr_index_capacity - 1);
    }
    return nullptr;
}

const NameIndexEntry* mode_name_index_find(const ModeTable* mode, const char* element) noexcept {
    if (!mode || !mode->name_index || !element) return nullptr;
    uint64_t slot = slot_of(rule_hash(element, std::strlen(element)), kNameIndexSlots);
    // Besides stopping at an empty slot, this probe also stops after kNameIndexSlots steps.
    for (uint32_t probes = 0; probes < kNameIndexSlots && mode->name_index[slot].name; ++probes) {
        if (std::strcmp(mode->name_index[slot].name, element) == 0) return &mode->name_index[slot];
        slot = (slot + 1) % kNameIndexSlots;
    }
    return nullptr;
}

void template_indexes_free(Stylesheet* s) noexcept {
    // Each table is cleared before the array holding them is freed. The fields are then reset so
    // the stylesheet no longer points at freed memory.
    for (uint64_t i = 0; i < s->mode_count; ++i) mode_table_clear(&s->modes[i]);
    heap_free(s->modes);
    heap_free(s->named_templates);
    s->modes = nullptr;
    s->mode_count = 0;
    s->named_templates = nullptr;
}

} // namespace morvane::xslt
