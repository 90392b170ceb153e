/*
 * morvane.h - the public C interface of libmorvane, an XML processing engine.
 *
 * Conventions that hold for every function below unless its comment says otherwise:
 *  - Functions return a handle (NULL on failure) or a status code (MORVANE_OK = 0, negative on
 *    failure; see MorvaneStatus). A NULL handle argument gives MORVANE_ERR_NULL or NULL.
 *  - Strings returned as `const char *` point into the document (or into static storage) and stay
 *    valid until the node they belong to changes or the document is freed. Never free them.
 *  - Strings returned as `char *` are heap copies owned by the caller: release them with
 *    morvane_free_string().
 *  - Documents are used by one thread at a time; they may move between threads.
 */
#ifndef MORVANE_H
#define MORVANE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(MORVANE_BUILDING_LIBRARY)
#define MORVANE_API __declspec(dllexport)
#else
#define MORVANE_API __declspec(dllimport)
#endif
#else
#define MORVANE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * Handles and status codes
 * ------------------------------------------------------------------------------------------- */

typedef struct MorvaneDocument MorvaneDocument;
typedef struct MorvaneNode MorvaneNode;         /* any node; its first 32-bit word is its kind */
typedef struct MorvaneElement MorvaneElement;   /* an element; also usable as a MorvaneNode */
typedef struct MorvaneAttribute MorvaneAttribute;
typedef struct MorvaneDoctype MorvaneDoctype;

/* Status codes returned by the interface. */
typedef enum MorvaneStatus {
    MORVANE_OK = 0,
    MORVANE_ERR_MEMORY = -1,      /* "Memory allocation failed" */
    MORVANE_ERR_PARSE = -2,       /* "XML parse error" */
    MORVANE_ERR_XPATH = -3,       /* "XPath evaluation error" */
    MORVANE_ERR_NULL = -4,        /* "NULL argument" */
    MORVANE_ERR_INVALID = -5,     /* "Invalid argument" */
    MORVANE_ERR_NOT_FOUND = -6,   /* "Not found" */
    MORVANE_ERR_IO = -7           /* "I/O error" */
} MorvaneStatus;

/* Node kinds, as returned by morvane_node_get_type(). Kinds 6-8 occur only in XPath results. */
typedef enum MorvaneNodeKind {
    MORVANE_NODE_ELEMENT = 0,
    MORVANE_NODE_TEXT = 1,
    MORVANE_NODE_COMMENT = 2,
    MORVANE_NODE_CDATA = 3,
    MORVANE_NODE_PI = 4,
    MORVANE_NODE_DOCTYPE = 5,
    MORVANE_NODE_ATTRIBUTE = 6,
    MORVANE_NODE_NAMESPACE = 7,
    MORVANE_NODE_ITEM = 8,
    MORVANE_NODE_DOCUMENT = 9,
    MORVANE_NODE_ENTITY_REF = 10
} MorvaneNodeKind;

typedef void *(*MorvaneAllocFn)(size_t size);
typedef void (*MorvaneFreeFn)(void *block);

/* ---------------------------------------------------------------------------------------------
 * Runtime: version, memory hooks, per-thread settings, clean-up, errors
 * ------------------------------------------------------------------------------------------- */

/* The static version string "1.9.364". */
MORVANE_API const char *morvane_version(void);
/* Writes 1, 9 and 364 through the non-NULL pointers. */
MORVANE_API void morvane_version_components(int *major, int *minor, int *patch);

/* Installs the calling thread's allocation and release functions. They then serve this thread's
 * document arenas and morvane_alloc_buffer(); every arena releases its memory with the pair that
 * was in force when it was created. NULL restores the C runtime function for that slot. Change
 * the hooks only while the thread holds no library memory. */
MORVANE_API void morvane_set_memory_management_functions(MorvaneAllocFn alloc_fn,
                                                         MorvaneFreeFn free_fn);
/* The thread's hooks, NULL when none is installed. */
MORVANE_API MorvaneAllocFn morvane_get_memory_allocation_function(void);
MORVANE_API MorvaneFreeFn morvane_get_memory_deallocation_function(void);
/* NULL for size 0 (the hook is not called); else memory from the thread's allocation hook, or
 * malloc. The caller releases it with the matching release function. */
MORVANE_API void *morvane_alloc_buffer(size_t size);

/* Element nesting limit of this thread's parsers; a value <= 0 reads back as the default 256. */
MORVANE_API void morvane_set_max_depth(int depth);
MORVANE_API int morvane_get_max_depth(void);
/* Strict mode of this thread (0 or 1); documents copy it when they are created. */
MORVANE_API void morvane_set_strict_mode(int flag);
MORVANE_API int morvane_get_strict_mode(void);

/* Releases the thread's pools of XPath records, its block caches and the process-wide cache of
 * large blocks. Settings, hooks and the last error stay. */
MORVANE_API void morvane_thread_cleanup(void);
/* Releases the thread's remaining reusable caches. Call it when the thread holds no document. */
MORVANE_API void morvane_explicit_cleanup(void);

/* The static text of a status code ("OK", "NULL argument", ...); "Unknown error" otherwise. */
MORVANE_API const char *morvane_status_string(int status);
MORVANE_API const char *morvane_error_message(int status);
/* The calling thread's last error message, or NULL when none was recorded. Successful calls do
 * not clear it; the pointer stays valid until the next error on this thread. */
MORVANE_API const char *morvane_last_error(void);
/* Line and column (1-based) of the thread's last parse error; each pointer may be NULL. */
MORVANE_API void morvane_last_error_position(int *line, int *column);
/* Releases a string the library returned as a heap copy (with free, never the thread's hook).
 * NULL is ignored. */
MORVANE_API void morvane_free_string(void *text);

/* ---------------------------------------------------------------------------------------------
 * Documents
 * ------------------------------------------------------------------------------------------- */

/* A new empty document, or NULL when memory runs out. Release it with morvane_document_free(). */
MORVANE_API MorvaneDocument *morvane_document_create(void);
/* The same, flagged as HTML (it serializes as HTML by default). */
MORVANE_API MorvaneDocument *morvane_document_create_html(void);
/* Releases the document with every node, string and side table it owns, and the documents it
 * absorbed or adopted. NULL is ignored. Freeing an absorbed document only drops the caller's
 * reference; the owner frees it (or, once the owner is gone, this call does). */
MORVANE_API void morvane_document_free(MorvaneDocument *doc);
/* `owner` takes ownership of `doc`; `doc` stays readable until `owner` is freed. 0; -4 for NULL;
 * -5 for owner == doc, a doc already owned elsewhere, an absorbed owner, or an ownership cycle. */
MORVANE_API int morvane_document_absorb(MorvaneDocument *owner, MorvaneDocument *doc);
/* `parent` takes ownership of `child` (no outside reference: the caller must not free `child`).
 * 0; -4 for NULL; -5 for parent == child, a child already owned, or an ownership cycle. */
MORVANE_API int morvane_document_adopt_child(MorvaneDocument *parent, MorvaneDocument *child);
/* Makes `element` the document's root. An element of another document is deep-copied first
 * (and leaves that document's root slot and top-level list when it was its root).
 * 0; -4 NULL doc or element; -5 the element has a parent or the node is not an element; -1 the
 * copy failed. Failures are recorded in the thread's last error. */
MORVANE_API int morvane_document_set_root(MorvaneDocument *doc, MorvaneElement *element);
/* As morvane_document_set_root(); *out (may be NULL) receives the element that became root,
 * NULL on failure. */
MORVANE_API int morvane_document_set_root_ex(MorvaneDocument *doc, MorvaneElement *element,
                                             MorvaneElement **out);
/* The root element, NULL when none or doc is NULL. */
MORVANE_API MorvaneElement *morvane_document_root(MorvaneDocument *doc);
/* The first top-level node (comment, PI or the root), NULL when none or doc is NULL. */
MORVANE_API MorvaneNode *morvane_document_first_child(MorvaneDocument *doc);
/* Marks every element of the tree frozen (a mark for callers: no operation refuses changes).
 * 0; -4 for NULL; 0 without root. */
MORVANE_API int morvane_document_freeze(MorvaneDocument *doc);
/* 1 when the root is marked frozen; 0 for NULL or no root. */
MORVANE_API int morvane_document_is_frozen(MorvaneDocument *doc);
/* Decodes every attribute value that still holds undecoded references. 1 done; 0 for NULL or no
 * root. */
MORVANE_API int morvane_document_finalize_strings(MorvaneDocument *doc);
/* The document's last XPath evaluation error, NULL when none or doc is NULL. */
MORVANE_API const char *morvane_document_last_error(MorvaneDocument *doc);
/* Per-document strict mode. set: 0, or -4 for NULL. get: 0/1; for NULL the thread's setting. */
MORVANE_API int morvane_document_set_strict(MorvaneDocument *doc, int flag);
MORVANE_API int morvane_document_get_strict(MorvaneDocument *doc);
/* Stores two caller words on the document (read by no library operation). 0; -4 for NULL. */
MORVANE_API int morvane_document_set_allocators(MorvaneDocument *doc, void *a, void *b);
/* Number of parse diagnostics recorded on the document; 0 for NULL. */
MORVANE_API size_t morvane_document_parse_diag_count(MorvaneDocument *doc);
/* Reads diagnostic `index`: writes its kind (kind may be NULL) and copies at most cap - 1 bytes
 * of its message plus a NUL into msg (when msg is non-NULL and cap > 0). 1 read; 0 for NULL doc
 * or index out of range (nothing written). */
MORVANE_API int morvane_document_parse_diag(MorvaneDocument *doc, size_t index, int *kind,
                                            char *msg, size_t cap);

/* ---------------------------------------------------------------------------------------------
 * Element creation
 * ------------------------------------------------------------------------------------------- */

/* A new detached element of `doc` named `name` ("p:local" is split into prefix and local name).
 * NULL for NULL doc or name, or when memory runs out. It belongs to `doc` and dies with it. */
MORVANE_API MorvaneElement *morvane_element_create(MorvaneDocument *doc, const char *name);

/* ---------------------------------------------------------------------------------------------
 * Generic node interface and leaf nodes
 * ------------------------------------------------------------------------------------------- */

/* Visit callback: `entering` is 1 when the visit enters `node`, 0 when it leaves an element;
 * `depth` is 0 for the node the visit started at. The result is ignored. */
typedef int (*MorvaneVisitFn)(void *user, MorvaneNode *node, int entering, unsigned depth);

/* Navigation and identity. Every call takes NULL and answers NULL (or 0); returned nodes belong
 * to their document. */

/* The node's kind (MorvaneNodeKind); 0 for NULL, the same as for an element. */
MORVANE_API int morvane_node_get_type(MorvaneNode *node);
/* An element's first child of any kind; for the document node, the first top-level node (else
 * the root); NULL for other kinds. */
MORVANE_API MorvaneNode *morvane_node_first_child(MorvaneNode *node);
/* An element's last child of any kind; NULL for other kinds. */
MORVANE_API MorvaneNode *morvane_node_last_child(MorvaneNode *node);
/* The next sibling of any kind; for a top-level node the next top-level node. NULL at the end
 * and for doctype and document nodes. */
MORVANE_API MorvaneNode *morvane_node_next_sibling(MorvaneNode *node);
/* The child before the node in its parent element; NULL for a first child and for nodes without
 * a parent element (top-level nodes included). */
MORVANE_API MorvaneNode *morvane_node_previous_sibling(MorvaneNode *node);
/* Number of an element's child elements (other kinds of child are not counted); 0 for other
 * kinds. */
MORVANE_API size_t morvane_node_child_count(MorvaneNode *node);
/* The node itself when it is an element, else NULL. */
MORVANE_API MorvaneElement *morvane_node_as_element(MorvaneNode *node);
/* The parent element; NULL for top-level, detached, doctype and document nodes. */
MORVANE_API MorvaneElement *morvane_node_parent(MorvaneNode *node);
/* Byte offset of the node's start in the parsed source; 0 for nodes made by create calls. */
MORVANE_API size_t morvane_node_byte_offset(MorvaneNode *node);
/* An element is its own node handle: returns the argument. */
MORVANE_API MorvaneNode *morvane_element_as_node(MorvaneElement *element);
/* A hash value for the element: its address (stable for the document's lifetime). */
MORVANE_API uintptr_t morvane_element_hash_value(MorvaneElement *element);
/* A namespace handle (from the element namespace calls) is its URI string: returns the
 * argument. */
MORVANE_API const char *morvane_namespace_uri(const void *ns);
/* Calls fn for `node` and everything below it in document order: entering calls for every node,
 * and for elements a leaving call after their children. For the document node, every top-level
 * node is visited at depth 0 (the document node itself gets no call). NULL node or fn: nothing.
 * Unbounded depth is fine: the walk does not recurse. The tree must not change during the walk. */
MORVANE_API void morvane_node_visit(MorvaneNode *node, MorvaneVisitFn fn, void *user);
/* As morvane_node_visit() with entering calls only. */
MORVANE_API void morvane_node_visit_entering(MorvaneNode *node, MorvaneVisitFn fn, void *user);
/* The document's document node (kind MORVANE_NODE_DOCUMENT), made on first use and owned by the
 * document; NULL for NULL doc or when memory runs out. */
MORVANE_API MorvaneNode *morvane_document_node(MorvaneDocument *doc);

/* Leaf content. Getters return NULL for NULL and for nodes of another kind; the strings belong to
 * the node and stay valid until its content is set again or the document is freed. */

/* A text node's text ("" when empty); a CDATA node's text; NULL for other kinds. */
MORVANE_API const char *morvane_text_node_get_content(MorvaneNode *node);
MORVANE_API const char *morvane_comment_node_get_content(MorvaneNode *node);
MORVANE_API const char *morvane_cdata_node_get_content(MorvaneNode *node);
MORVANE_API const char *morvane_pi_node_get_target(MorvaneNode *node);
/* The PI's data; NULL when it has none. */
MORVANE_API const char *morvane_pi_node_get_data(MorvaneNode *node);
MORVANE_API const char *morvane_entity_ref_node_name(MorvaneNode *node);

/* Creation: a new detached node of `doc`, owned by it (it dies with the document); it enters a
 * tree through the element or document calls. NULL for NULL doc or when memory runs out. */

/* NULL text is taken as "". */
MORVANE_API MorvaneNode *morvane_text_node_create(MorvaneDocument *doc, const char *text);
MORVANE_API MorvaneNode *morvane_comment_node_create(MorvaneDocument *doc, const char *text);
MORVANE_API MorvaneNode *morvane_cdata_node_create(MorvaneDocument *doc, const char *text);
/* NULL for a NULL or empty target; NULL or empty data gives a PI without data. */
MORVANE_API MorvaneNode *morvane_pi_node_create(MorvaneDocument *doc, const char *target,
                                                const char *data);
/* NULL for a NULL or empty name. */
MORVANE_API MorvaneNode *morvane_entity_ref_node_create(MorvaneDocument *doc, const char *name);

/* Setters copy the string into the node's document (NULL is taken as ""). 0; -4 NULL node;
 * -5 node of another kind; -1 no memory (the old content stays). */
MORVANE_API int morvane_text_node_set_content(MorvaneNode *node, const char *text);
MORVANE_API int morvane_cdata_node_set_content(MorvaneNode *node, const char *text);
MORVANE_API int morvane_comment_node_set_content(MorvaneNode *node, const char *text);
/* As above; a NULL target gives -4 (after the kind check); "" is accepted. */
MORVANE_API int morvane_pi_node_set_target(MorvaneNode *node, const char *target);
/* As above; NULL data is stored as "" (the PI then has empty data, not none). */
MORVANE_API int morvane_pi_node_set_data(MorvaneNode *node, const char *data);

/* @@NODE@@ */

/* ---------------------------------------------------------------------------------------------
 * Document prolog: XML declaration, top-level nodes, doctype
 * ------------------------------------------------------------------------------------------- */

/* XML declaration. Getters return strings owned by the document (NULL when absent or for NULL
 * doc), valid until the value is set again or cleared. */
MORVANE_API const char *morvane_document_version(MorvaneDocument *doc);
MORVANE_API const char *morvane_document_encoding(MorvaneDocument *doc);
/* -1 not declared (or NULL doc), 0 "no", 1 "yes". */
MORVANE_API int morvane_document_standalone(MorvaneDocument *doc);
/* Replace the value with a copy and mark the document as having a declaration. 0; -4 NULL doc;
 * -5 NULL, empty or malformed value (version: XML 1.0 VersionNum characters [a-zA-Z0-9_.:-];
 * encoding: EncName); -1 no memory. On failure the old value stays. */
MORVANE_API int morvane_document_set_version(MorvaneDocument *doc, const char *version);
MORVANE_API int morvane_document_set_encoding(MorvaneDocument *doc, const char *encoding);
/* standalone = 1 for a non-zero flag, else 0; marks the declaration. 0; -4 NULL doc. */
MORVANE_API int morvane_document_set_standalone(MorvaneDocument *doc, int flag);
/* Drops version and encoding, standalone back to -1, no declaration. 0; -4 NULL doc. */
MORVANE_API int morvane_document_clear_declaration(MorvaneDocument *doc);

/* Top-level processing instructions and comments, counted in document order (0-based indexes
 * count only nodes of the kind). Counts are 0 and strings NULL for NULL doc or out of range. */
MORVANE_API size_t morvane_document_pi_count(MorvaneDocument *doc);
MORVANE_API const char *morvane_document_pi_target(MorvaneDocument *doc, size_t index);
/* NULL also for a PI without data. */
MORVANE_API const char *morvane_document_pi_data(MorvaneDocument *doc, size_t index);
MORVANE_API size_t morvane_document_comment_count(MorvaneDocument *doc);
MORVANE_API const char *morvane_document_comment_content(MorvaneDocument *doc, size_t index);
/* A new PI just before the root element (at the end when there is no root). The node belongs to
 * the document. NULL for NULL doc, NULL or empty target, or no memory. */
MORVANE_API MorvaneNode *morvane_document_add_pi(MorvaneDocument *doc, const char *target,
                                                 const char *data);
/* A new PI at the end of the top-level list; as morvane_document_add_pi() otherwise. */
MORVANE_API MorvaneNode *morvane_document_append_pi(MorvaneDocument *doc, const char *target,
                                                    const char *data);
/* A new comment (NULL text = "") at the end of the top-level list; NULL for NULL doc or no
 * memory. */
MORVANE_API MorvaneNode *morvane_document_add_comment(MorvaneDocument *doc, const char *text);
/* Unlinks a top-level comment or PI; it stays alive, detached, in the document. 0; -4 NULL doc
 * or node; -5 neither comment nor PI; -6 not in this document's top-level list. */
MORVANE_API int morvane_document_remove_child(MorvaneDocument *doc, MorvaneNode *node);
/* Unlinks and returns the first top-level PI whose target equals `target`, or with a NULL
 * target the index-th top-level PI. The PI stays alive, detached, in the document. NULL when
 * none matches or doc is NULL. */
MORVANE_API MorvaneNode *morvane_document_remove_pi(MorvaneDocument *doc, const char *target,
                                                    size_t index);

/* Doctype. A new doctype named `name` (identifiers kept only when non-empty) replaces the
 * document's doctype; it belongs to the document. NULL for NULL doc, NULL or empty name, or no
 * memory (the old doctype then stays). */
MORVANE_API MorvaneDoctype *morvane_document_set_doctype(MorvaneDocument *doc, const char *name,
                                                         const char *public_id,
                                                         const char *system_id);
/* Forgets the doctype. 0; -4 NULL doc; -6 no doctype. */
MORVANE_API int morvane_document_remove_doctype(MorvaneDocument *doc);
/* The document's doctype (NULL when none or for NULL doc); read its internal subset with
 * morvane_doctype_get_internal_subset(). */
MORVANE_API MorvaneDoctype *morvane_document_internal_subset(MorvaneDocument *doc);
/* Doctype fields, owned by the document; NULL when absent or for NULL. Name and root name are
 * the same. */
MORVANE_API const char *morvane_doctype_get_name(MorvaneDoctype *doctype);
MORVANE_API const char *morvane_doctype_get_root_name(MorvaneDoctype *doctype);
MORVANE_API const char *morvane_doctype_get_public_id(MorvaneDoctype *doctype);
MORVANE_API const char *morvane_doctype_get_system_id(MorvaneDoctype *doctype);
MORVANE_API const char *morvane_doctype_get_internal_subset(MorvaneDoctype *doctype);

/* 1 when the `len` bytes of `text` hold an entity reference other than the five predefined ones
 * (lt, gt, amp, quot, apos) and character references; else 0 (also for NULL). A reference is
 * '&', at most 64 bytes without '&' or '<', then ';'. */
MORVANE_API int morvane_str_has_nonstandard_entity(const char *text, size_t len);

/* @@PROLOG@@ */

/* ---------------------------------------------------------------------------------------------
 * Element navigation and text
 * ------------------------------------------------------------------------------------------- */

/* @@NAVIGATION@@ */

/* ---------------------------------------------------------------------------------------------
 * Attributes, enumeration and snapshots
 * ------------------------------------------------------------------------------------------- */

/* Attribute lookup. A name "p:local" is namespace-aware: p is resolved in the element's scope
 * ("xml" is always bound) and any attribute whose prefix is bound to the same URI matches; an
 * unbound prefix finds nothing. "xmlns" and "xmlns:*" are never found. The value returned
 * points into the document (references still undecoded are decoded on first read) and stays
 * valid until the attribute changes or the document is freed. NULL when absent, for a NULL
 * element or name, or for a node that is not an element. */
MORVANE_API const char *morvane_element_attribute(MorvaneElement *element, const char *name);
/* By namespace URI and local name; NULL or "" as URI asks for an unprefixed attribute. */
MORVANE_API const char *morvane_element_attribute_ns(MorvaneElement *element, const char *uri,
                                                     const char *local_name);
/* 1 when the lookups above find the attribute, else 0 (also for NULL arguments). */
MORVANE_API int morvane_element_has_attribute(MorvaneElement *element, const char *name);
MORVANE_API int morvane_element_has_attribute_ns(MorvaneElement *element, const char *uri,
                                                 const char *local_name);

/* Typed getters: an absent or empty value gives `default_value`. Numbers may have blanks
 * (space, TAB, LF, VT, FF, CR) around them; anything else left over gives the default. Integers
 * saturate at the 32-bit limits; the unsigned getter reads "-n" as 2^32 - n. Numbers are read
 * the same in every C locale ("1.5" is one and a half). Booleans: "true", "yes", "on" (any
 * case) and "1" are 1; "false", "no", "off" and "0" are 0; any other text gives the default. */
MORVANE_API int32_t morvane_element_attribute_int(MorvaneElement *element, const char *name,
                                                  int32_t default_value);
MORVANE_API uint32_t morvane_element_attribute_uint(MorvaneElement *element, const char *name,
                                                    uint32_t default_value);
MORVANE_API double morvane_element_attribute_double(MorvaneElement *element, const char *name,
                                                    double default_value);
MORVANE_API float morvane_element_attribute_float(MorvaneElement *element, const char *name,
                                                  float default_value);
MORVANE_API int morvane_element_attribute_bool(MorvaneElement *element, const char *name,
                                               int default_value);
/* The value ("" when empty), or `default_value` (returned as given) when absent. */
MORVANE_API const char *morvane_element_attribute_string(MorvaneElement *element,
                                                         const char *name,
                                                         const char *default_value);

/* Sets the attribute with exactly this full name, replacing its value in place, or appends a
 * new one at the end. A NULL value stores an empty value. The strings are copied. 0; -4 NULL
 * element or name; -5 not an element or empty name; -1 memory (a replacement keeps the old
 * value, an addition adds nothing). */
MORVANE_API int morvane_element_set_attribute(MorvaneElement *element, const char *name,
                                              const char *value);
/* Typed setters: the value is written as "%d", "%u", "%.17g", "%g" (the float widened) or
 * "true"/"false", in every locale, then set as above. */
MORVANE_API int morvane_element_set_attribute_int(MorvaneElement *element, const char *name,
                                                  int32_t value);
MORVANE_API int morvane_element_set_attribute_uint(MorvaneElement *element, const char *name,
                                                   uint32_t value);
MORVANE_API int morvane_element_set_attribute_double(MorvaneElement *element, const char *name,
                                                     double value);
MORVANE_API int morvane_element_set_attribute_float(MorvaneElement *element, const char *name,
                                                    float value);
MORVANE_API int morvane_element_set_attribute_bool(MorvaneElement *element, const char *name,
                                                   int value);
/* Removes the first attribute whose full name equals `name`. 0; -4 NULL argument; -6 not an
 * element or no such attribute. */
MORVANE_API int morvane_element_remove_attribute(MorvaneElement *element, const char *name);
/* Removes every attribute. 0 (a node that is not an element is left as it is); -4 NULL. */
MORVANE_API int morvane_element_remove_all_attributes(MorvaneElement *element);

/* Enumeration, in the element's attribute order (order of addition; a replaced value keeps its
 * place). Positions count from 0. Strings point into the document, as for the getters. */
/* Full name at `position`; NULL out of range, for a node that is not an element, or an empty
 * name. */
MORVANE_API const char *morvane_element_attribute_name_at(MorvaneElement *element,
                                                          uint64_t position);
/* Value at `position` ("" when empty); NULL out of range or not an element. */
MORVANE_API const char *morvane_element_attribute_value_at(MorvaneElement *element,
                                                           uint64_t position);
/* Number of attributes; 0 for NULL or a node that is not an element. */
MORVANE_API size_t morvane_element_attribute_count(MorvaneElement *element);
/* Attribute handles belong to the document. NULL when there are none, at the end, or for NULL. */
MORVANE_API MorvaneAttribute *morvane_element_first_attribute(MorvaneElement *element);
MORVANE_API MorvaneAttribute *morvane_attribute_next(MorvaneAttribute *attribute);
/* Full name; "" (never NULL) for NULL. */
MORVANE_API const char *morvane_attribute_get_name(MorvaneAttribute *attribute);
/* Value; "" for a NULL attribute or an empty value. `element` may be NULL. */
MORVANE_API const char *morvane_attribute_get_value(MorvaneElement *element,
                                                    MorvaneAttribute *attribute);
/* Fills the given arrays (names, values, attribute handles; any may be NULL) for at most `max`
 * attributes and returns how many were filled. With all three arrays NULL: the attribute
 * count. 0 for NULL or a node that is not an element. */
MORVANE_API uint64_t morvane_element_attribute_pairs(MorvaneElement *element, const char **names,
                                                     const char **values,
                                                     MorvaneAttribute **attributes,
                                                     uint64_t max);
/* Flat copy of all attributes into caller-owned buffers. Each part holds its texts one after
 * another, each ended by a NUL; its offsets array (attribute count + 1 entries) receives each
 * text's offset (-1 when an attribute has no prefix or no namespace URI) and, last, the bytes
 * used. The prefix and URI parts are optional (NULL buffer or capacity 0: not written).
 * With a NULL names or values buffer (or capacity 0): returns the byte size of the largest
 * part, a size that fits every buffer. Otherwise 0 when filled, or -1 with nothing written
 * when an offsets array is missing or a buffer is too small. 0 for NULL. */
MORVANE_API int64_t morvane_element_attributes_snapshot(
    MorvaneElement *element, char *names, size_t names_capacity, int64_t *name_offsets,
    char *values, size_t values_capacity, int64_t *value_offsets, char *prefixes,
    size_t prefixes_capacity, int64_t *prefix_offsets, char *uris, size_t uris_capacity,
    int64_t *uri_offsets);
/* The attributes exactly as the XML parser read them (names and values as written), for
 * elements made by a parser that keeps them. With both arrays NULL: their number; otherwise
 * fills at most `max` entries and returns how many. 0 for NULL or when none were kept. */
MORVANE_API uint64_t morvane_element_attributes_raw(MorvaneElement *element, const char **names,
                                                    const char **values, uint64_t max);

/* @@ATTRIBUTES@@ */

/* ---------------------------------------------------------------------------------------------
 * Namespaces
 * ------------------------------------------------------------------------------------------- */

/* The element's namespace URI, resolved from its prefix (or the default namespace) through the
 * declarations in scope and then kept on the element; NULL when it has none or for NULL. This
 * string is also the "namespace handle" of morvane_namespace_prefix. */
MORVANE_API const char *morvane_element_namespace(MorvaneElement *element);
/* Writes the local name, the prefix (NULL when none) and the namespace URI (NULL when none)
 * through the pointers given; all NULL for a NULL element or a node that is not an element. */
MORVANE_API void morvane_element_expanded_name(MorvaneElement *element, const char **local_name,
                                               const char **prefix, const char **uri);
/* The element name's prefix; NULL when unprefixed or for NULL. */
MORVANE_API const char *morvane_element_prefix(MorvaneElement *element);
/* Always NULL: a namespace handle (a URI) carries no prefix. */
MORVANE_API const char *morvane_namespace_prefix(const char *ns);
/* The URI bound to `prefix` (NULL or "": the default namespace) on the element or its nearest
 * ancestor that declares it (the first declaration of a prefix on an element counts); "xml" is
 * always bound. NULL when unbound or undeclared (bound to ""). */
MORVANE_API const char *morvane_element_namespace_for_prefix(MorvaneElement *element,
                                                             const char *prefix);
/* The prefix of a prefixed attribute name; NULL when unprefixed or for NULL. */
MORVANE_API const char *morvane_attribute_prefix(MorvaneAttribute *attribute);
/* The namespace URI of a prefixed attribute, resolved from its element ("xml" is the XML
 * namespace); NULL when unprefixed, unbound, detached or for NULL. */
MORVANE_API const char *morvane_attribute_namespace_uri(MorvaneAttribute *attribute);
/* Declarations of an element: those added with morvane_element_add_namespace_definition (or by
 * a parser), in order, then its "xmlns" and "xmlns:*" attributes in attribute order (their
 * values read decoded). Count: 0 for NULL. Prefix: NULL for the default namespace or out of
 * range. URI: NULL out of range. */
MORVANE_API size_t morvane_element_namespace_count(MorvaneElement *element);
MORVANE_API const char *morvane_element_namespace_decl_prefix(MorvaneElement *element,
                                                              uint64_t position);
MORVANE_API const char *morvane_element_namespace_decl_uri(MorvaneElement *element,
                                                           uint64_t position);
/* Declares `prefix` (NULL or "": the default namespace) as `uri` on the element, after its
 * existing declarations; an earlier declaration of the same prefix keeps counting. 0; -4 NULL
 * element or URI; -5 not an element, the prefix "xmlns", or "xml" bound to another URI;
 * -1 memory. */
MORVANE_API int morvane_element_add_namespace_definition(MorvaneElement *element,
                                                         const char *prefix, const char *uri);
/* morvane_element_add_namespace_definition with no prefix. */
MORVANE_API int morvane_element_set_default_namespace(MorvaneElement *element, const char *uri);
/* Removes the element's first declaration of `prefix` (NULL or "": the default namespace);
 * xmlns attributes are not touched. URIs already resolved on elements stay. 0; -4 NULL
 * element; -6 no such declaration or not an element. */
MORVANE_API int morvane_element_remove_namespace_definition(MorvaneElement *element,
                                                            const char *prefix);
/* Puts the element into namespace `uri`: it takes the prefix of the nearest declaration that
 * binds `uri` and is not hidden by a nearer declaration of the same prefix (the default
 * namespace is never used). NULL or "": no namespace and no prefix; when a default namespace
 * is in scope from an ancestor, an undeclaring xmlns="" is added to the element. 0; -4 NULL;
 * -5 not an element, or no namespace asked of an element that declares a default namespace
 * itself; -6 no usable prefix bound to `uri`; -1 memory. */
MORVANE_API int morvane_element_set_namespace(MorvaneElement *element, const char *uri);

/* @@NAMESPACES@@ */

/* ---------------------------------------------------------------------------------------------
 * Tree mutation
 * ------------------------------------------------------------------------------------------- */

/* @@MUTATION@@ */

/* ---------------------------------------------------------------------------------------------
 * Node copying
 * ------------------------------------------------------------------------------------------- */

/* @@COPY@@ */

/* ---------------------------------------------------------------------------------------------
 * Source positions, node paths, traversal, binding wrappers
 * ------------------------------------------------------------------------------------------- */

/* @@POSITIONS@@ */

/* ---------------------------------------------------------------------------------------------
 * Parsing
 * ------------------------------------------------------------------------------------------- */

/* @@PARSE@@ */

/* ---------------------------------------------------------------------------------------------
 * Serialization
 * ------------------------------------------------------------------------------------------- */

/* @@SERIALIZE@@ */

/* ---------------------------------------------------------------------------------------------
 * Canonical XML
 * ------------------------------------------------------------------------------------------- */

/* @@C14N@@ */

/* ---------------------------------------------------------------------------------------------
 * SAX push parser
 * ------------------------------------------------------------------------------------------- */

/* @@SAX@@ */

/* ---------------------------------------------------------------------------------------------
 * Pull parser
 * ------------------------------------------------------------------------------------------- */

/* @@PULL@@ */

/* @@FAMILIES@@ (new interface families add their section above this line) */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* MORVANE_H */
