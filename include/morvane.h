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
typedef struct MorvaneDtd MorvaneDtd;           /* declarations of a document type */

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

/* Installs the calling thread's allocation and release functions. They then serve every
 * allocation the library makes on this thread (document arenas, parser and serializer working
 * memory, side tables) and morvane_alloc_buffer(); heap strings returned to the caller are the
 * exception: they come from malloc, as morvane_free_string expects. Memory is released with the
 * pair that was in force when it was taken. NULL restores the C runtime function for that slot.
 * Change the hooks only while the thread holds no library memory. */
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
/* Strict mode of this thread: 0 (lenient, the default) or 1 (any non-zero flag). Documents copy
 * it when they are created; the tree parser (morvane_parse_*) reads it.
 *  - Strict mode is the XML 1.0 well-formedness check (with Namespaces in XML 1.0 where
 *    declarations are in play): the input must be UTF-8 made of XML characters, every '&' must
 *    start a well-formed reference to a predefined or declared entity, character references
 *    must name XML characters, attribute names must be unique and separated by white space,
 *    attribute values must not hold '<', content must not hold "]]>", comments must not hold
 *    "--", end tags must repeat the start tag's qualified name, and the XML declaration,
 *    DOCTYPE and namespace declarations must follow their grammar. Names are checked character
 *    by character (XML 1.0 fifth edition NameStartChar and NameChar), public identifiers hold
 *    only PubidChars, and a reference may not bring in, directly or through the replacement
 *    texts it expands, an unparsed entity (anywhere), an external entity or a '<' (in an
 *    attribute value), or an undeclared name (unless an external subset or a parameter entity
 *    may declare it in a document that is not standalone="yes").
 *  - Lenient mode accepts input that strict mode refuses in those ways: an undefined entity
 *    reference and a bare '&' stay literal text ("&undefined;", "x & y"); invalid UTF-8 and
 *    control characters are kept as they are; every byte from 0x80 up counts as a name
 *    character; references are expanded wherever they stand; of duplicate attributes the
 *    first is kept; an end tag matches by local name (the part after the first colon); a
 *    character reference to a non-XML character becomes U+FFFD.
 * Both modes refuse unbalanced or mismatched end tags, markup that cannot be read, content
 * after the root element and nesting deeper than the limit. The SAX and pull parsers make none
 * of the strict checks in either mode. */
MORVANE_API void morvane_set_strict_mode(int flag);
MORVANE_API int morvane_get_strict_mode(void);

/* Releases the thread's pools of XPath records, its block caches and the process-wide cache of
 * large blocks. Settings, hooks and the last error stay. A thread's own pools and caches are
 * also released when the thread ends, so calling this before a thread exits is optional (and
 * harmless); call it to return cached memory from a thread that lives on. */
MORVANE_API void morvane_thread_cleanup(void);
/* Releases the thread's block cache. Call it when the thread holds no document. Optional before
 * a thread exits, as above. */
MORVANE_API void morvane_explicit_cleanup(void);

/* The static text of a status code ("OK", "NULL argument", ...); "Unknown error" otherwise. */
MORVANE_API const char *morvane_status_string(int status);
/* The same static text as morvane_status_string() (a second name for it). It describes the
 * code only; the message of the thread's last failure is morvane_last_error(). */
MORVANE_API const char *morvane_error_message(int status);
/* The calling thread's last error message, or NULL when none was recorded. Every call that
 * fails (an error status, or NULL where it promises a new object) records a message naming what
 * failed, such as "morvane_parse_file: cannot open 'a.xml': No such file or directory", a
 * parser's "XML parse error at byte 5: ..." or an XPath evaluation's message. Successful calls
 * do not clear it; the pointer stays valid until the next error on this thread. */
MORVANE_API const char *morvane_last_error(void);
/* Line and column (1-based) of the thread's last failure, where it has a position: a parse
 * error in the input, an XPath syntax error in the expression; 0 and 0 when the last failure
 * has none. Each pointer may be NULL. */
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
/* The document's DTD: the one read from its internal subset, else an empty one made now (add
 * declarations with morvane_dtd_parse_external_subset). It belongs to the document and is
 * released with it. NULL for NULL doc or no memory. */
MORVANE_API MorvaneDtd *morvane_document_get_dtd(MorvaneDocument *doc);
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

/* ---------------------------------------------------------------------------------------------
 * Element navigation and text
 * ------------------------------------------------------------------------------------------- */

/* Element navigation never changes the tree, with two exceptions: morvane_element_child() keeps
 * a cursor in the element, and morvane_element_text() may copy text into the document's memory.
 * Names are compared as local names, byte for byte; a NULL name matches any element.
 * Functions taking a MorvaneNode accept an element or the document node; every call returns
 * "", NULL or 0 for a NULL or unsuitable node. */

/* The element's local name (no prefix); "" for NULL or a node that is not an element. */
MORVANE_API const char *morvane_element_name(MorvaneElement *element);
/* The string value of an element or the document node: its descendant text, CDATA and entity
 * references in document order. An entity reference node stands for the character data of its
 * entity: a predefined one's character, or the replacement text of an internal entity declared
 * in the document's DTD read as content (nested references replaced, markup giving only its
 * CDATA text); undeclared and external entities, and one whose reading loops or passes the
 * expansion limits, give nothing. A lone text or CDATA child is returned in place; otherwise
 * each call makes a copy in the document's memory (freed with the document). "" for NULL,
 * other kinds, no children or no memory. */
MORVANE_API const char *morvane_element_text(MorvaneNode *node);
/* The text of the first text or CDATA node reached by descending through first children;
 * NULL when that descent meets another kind or ends. */
MORVANE_API const char *morvane_element_child_value(MorvaneNode *node);
/* The index-th child element (0-based), NULL when index >= morvane_element_child_count().
 * Neighbouring indexes (rising or falling) cost one step each through a per-element cursor. */
MORVANE_API MorvaneElement *morvane_element_child(MorvaneElement *element, uint64_t index);
/* Number of child elements; 0 for NULL. */
MORVANE_API uint64_t morvane_element_child_count(MorvaneElement *element);
/* The parent element; NULL for the root, a detached element or NULL. */
MORVANE_API MorvaneElement *morvane_element_parent(MorvaneElement *element);
/* The topmost ancestor (the element itself when it has no parent); NULL for NULL. */
MORVANE_API MorvaneElement *morvane_element_root(MorvaneElement *element);
/* First / last child element, next / previous sibling element, of any name. */
MORVANE_API MorvaneElement *morvane_element_first_child_any(MorvaneElement *element);
MORVANE_API MorvaneElement *morvane_element_last_child_any(MorvaneElement *element);
MORVANE_API MorvaneElement *morvane_element_next_sibling_any(MorvaneElement *element);
MORVANE_API MorvaneElement *morvane_element_previous_sibling_any(MorvaneElement *element);
/* The same with a local name (NULL name: any element). Text, comments and other nodes between
 * elements are stepped over. */
MORVANE_API MorvaneElement *morvane_element_first_child(MorvaneElement *element, const char *name);
MORVANE_API MorvaneElement *morvane_element_last_child(MorvaneElement *element, const char *name);
MORVANE_API MorvaneElement *morvane_element_next_sibling(MorvaneElement *element, const char *name);
MORVANE_API MorvaneElement *morvane_element_previous_sibling(MorvaneElement *element,
                                                             const char *name);
/* First child element with that local name; NULL when name is NULL. */
MORVANE_API MorvaneElement *morvane_element_find_child(MorvaneElement *element, const char *name);
/* First child element (with local name `name`, any when NULL) whose attribute `attribute_name`
 * (qualified name as written) has exactly the value `value` after reference decoding. NULL
 * when attribute_name or value is NULL or nothing matches. */
MORVANE_API MorvaneElement *morvane_element_find_child_by_attr(MorvaneElement *element,
                                                               const char *name,
                                                               const char *attribute_name,
                                                               const char *value);
/* Stores up to `max` child elements into out[] in order and returns how many it stored; 0 when
 * element or out is NULL or max is 0. The array belongs to the caller. */
MORVANE_API uint64_t morvane_element_children(MorvaneElement *element, MorvaneElement **out,
                                              uint64_t max);
/* Nodes of any kind in the child list of an element or the document node (its top-level
 * nodes). With out NULL: their number. With out: stores the first `max` and returns
 * min(number, max). The _ex form also writes each stored node's MorvaneNodeKind into kinds[]
 * when kinds is not NULL. 0 for NULL or another kind of node. */
MORVANE_API uint64_t morvane_node_children(MorvaneNode *node, MorvaneNode **out, uint64_t max);
MORVANE_API uint64_t morvane_node_children_ex(MorvaneNode *node, MorvaneNode **out, int32_t *kinds,
                                              uint64_t max);
/* The string value as a number; `fallback` when it is empty or not wholly a number.
 * int / uint: blanks (space, TAB, LF, CR) may lead, then an optional sign ('-' only for int),
 * then decimal digits or "0x"/"0X" and hexadecimal digits; nothing may follow. Values beyond
 * the type's range saturate to its limits. double / float: leading blanks, decimal or "0x"
 * hexadecimal floating forms, "inf" and "nan"; nothing may follow. */
MORVANE_API int32_t morvane_element_text_int(MorvaneNode *node, int32_t fallback);
MORVANE_API uint32_t morvane_element_text_uint(MorvaneNode *node, uint32_t fallback);
MORVANE_API double morvane_element_text_double(MorvaneNode *node, double fallback);
MORVANE_API float morvane_element_text_float(MorvaneNode *node, float fallback);
/* 0 when the string value, without surrounding blanks, is empty or (ignoring ASCII case)
 * "0", "no", "off" or "false"; 1 for any other text. 0 for NULL. */
MORVANE_API int morvane_element_text_bool(MorvaneNode *node);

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

/* ---------------------------------------------------------------------------------------------
 * Tree mutation
 * ------------------------------------------------------------------------------------------- */

/* Every change below raises the document's mutation count, drops its element index and resets
 * the child cursor of the changed element. Nodes are never freed: a removed or unlinked node
 * stays in its document's memory, detached, and can be linked again until the document is
 * freed. A node of another document is never moved: a copy of it (its whole subtree for an
 * element) is made in the target document and linked instead, and the source stays as it was.
 * A refused call (-4, -5, -6) changes nothing and records a message in the last error. */

/* A new element named `name` ("p:local" sets a prefix) appended as the last child of
 * `parent`. NULL for NULL arguments, a parent that is not an element, an empty name or no
 * memory. The element belongs to the parent's document. */
MORVANE_API MorvaneElement *morvane_element_create_child(MorvaneElement *parent, const char *name);
/* A new detached element of `doc` with `count` attributes set in order: names[i] gets values[i]
 * ("" when values or values[i] is NULL); a repeated name replaces the earlier value. NULL for
 * NULL doc or name, names NULL with count > 0, a NULL or empty names[i], or no memory (what was
 * made stays unattached in the document). */
MORVANE_API MorvaneElement *morvane_element_new_with_attributes(MorvaneDocument *doc,
                                                                const char *name,
                                                                const char *const *names,
                                                                const char *const *values,
                                                                uint64_t count);
/* Links `node` as the last child of `parent`, taking it out of its old place first (a root
 * element moved below another element leaves its document without root).
 * 0; -4 NULL argument; -5 parent not an element, a node kind that cannot be a child (document,
 * doctype), or the node is the parent itself or one of its ancestors; -1 the copy of a node of
 * another document failed. */
MORVANE_API int morvane_element_append_child(MorvaneElement *parent, MorvaneNode *node);
/* The same as morvane_element_append_child(). */
MORVANE_API int morvane_element_add_child_addr(MorvaneElement *parent, MorvaneNode *node);
/* As morvane_element_append_child(); *out (may be NULL) receives the node actually linked: the
 * node itself, or its copy when it came from another document (the node itself on failure). */
MORVANE_API int morvane_element_add_child_addr_installed(MorvaneElement *parent, MorvaneNode *node,
                                                         MorvaneNode **out);
/* As morvane_element_append_child(), linking the node as the first child. */
MORVANE_API int morvane_element_prepend_child(MorvaneElement *parent, MorvaneNode *node);
/* Links `node` just before / after `ref`. `ref` must be a child of an element, or a top-level
 * node of its document (then only comments and PIs may be inserted beside it).
 * 0; -4 NULL argument; -5 node == ref, node is an ancestor of ref, a kind that cannot be a
 * child, a detached ref, or a kind not allowed at the top level; -1 copy failed. */
MORVANE_API int morvane_element_insert_before(MorvaneNode *ref, MorvaneNode *node);
MORVANE_API int morvane_element_insert_after(MorvaneNode *ref, MorvaneNode *node);
/* Takes `child` out of the child list of `parent` (an element, or the document node for
 * top-level nodes; removing the root leaves the document without root). 0; -4 NULL argument;
 * -5 parent of another kind or child not in its list. */
MORVANE_API int morvane_element_remove_child(MorvaneNode *parent, MorvaneNode *child);
/* Takes a node out of its parent element's child list. 0; -4 NULL; -6 a kind that cannot be
 * a child, or no parent element (detached or top-level). */
MORVANE_API int morvane_node_unlink(MorvaneNode *node);
/* Renames an element; "p:local" sets prefix p and local name "local", a name without ':'
 * removes the prefix. The namespace is resolved again from the new prefix. 0; -4 NULL element;
 * -5 NULL or empty name, a name ending in ':', or a node that is not an element; -1 memory
 * (the old name stays). */
MORVANE_API int morvane_element_set_name(MorvaneElement *element, const char *name);
/* Replaces all children of the element by one text node holding a copy of `text` (no child
 * for NULL). When that one text node is already the only child it is kept and takes the new
 * text, so replacing an element's text in a loop uses no more memory. 0; -4 NULL element;
 * -5 not an element; -1 memory (the children stay). */
MORVANE_API int morvane_element_set_text(MorvaneElement *element, const char *text);

/* ---------------------------------------------------------------------------------------------
 * Node copying
 * ------------------------------------------------------------------------------------------- */

/* Copies are deep (attributes, namespace declarations and all descendants), are made in the
 * target document's memory and point into nothing of their source, so the source may be freed
 * at once. Namespace bindings the copied subtree uses from its source ancestors are declared on
 * the copy's root. Copies are made without recursion, whatever the depth. A copy that fails
 * records "<call>: <reason>" in the thread's last error. */

/* A copy of `source` linked as the last / first child of `parent`, in parent's document.
 * NULL for NULL arguments, a parent or source that is not an element, or no memory. */
MORVANE_API MorvaneElement *morvane_element_append_copy(MorvaneElement *parent,
                                                        MorvaneElement *source);
MORVANE_API MorvaneElement *morvane_element_prepend_copy(MorvaneElement *parent,
                                                         MorvaneElement *source);
/* A copy of `source` linked just after / before `ref`, which must be a child of an element
 * (any child kind). NULL for NULL arguments, a ref without parent element, or no memory. */
MORVANE_API MorvaneElement *morvane_element_insert_copy_after(MorvaneNode *ref,
                                                              MorvaneElement *source);
MORVANE_API MorvaneElement *morvane_element_insert_copy_before(MorvaneNode *ref,
                                                               MorvaneElement *source);
/* A detached copy of `source` in `doc` (which may be source's own document). NULL for NULL
 * arguments, a source that is not an element, or no memory. */
MORVANE_API MorvaneElement *morvane_element_copy(MorvaneElement *source, MorvaneDocument *doc);
/* A new document holding copies of the XML declaration values, the root and the top-level
 * comments and PIs, in order. The copy has no DOCTYPE, DTD or diagnostics and is not marked
 * HTML. NULL for NULL, no memory, or a top-level list holding text or entity references.
 * Release it with morvane_document_free(). */
MORVANE_API MorvaneDocument *morvane_document_copy(MorvaneDocument *source);
/* Detaches every child of an element, or every top-level node of the document node (the
 * document is then without root). 0; -4 NULL; -5 another kind of node. */
MORVANE_API int morvane_element_remove_children(MorvaneNode *node);

/* ---------------------------------------------------------------------------------------------
 * Source positions, node paths, traversal, binding wrappers
 * ------------------------------------------------------------------------------------------- */

/* Where a parsed node started in its source text; all fields 1-based, 0 when unknown. */
typedef struct MorvaneSourcePosition {
    uint32_t line;       /* line of the node's first byte */
    uint32_t column;     /* elements: column of the byte just after the start tag */
    uint32_t end_column; /* elements: column of the byte just after the end tag; 0 if none */
} MorvaneSourcePosition;

/* Traversal callback: a non-zero result stops the walk. */
typedef int (*MorvaneTraverseFn)(MorvaneNode *node, void *user);

/* Fills *out (zeros when the node has no recorded position, e.g. built through the interface,
 * or its document keeps no source text); does nothing when out is NULL. */
MORVANE_API void morvane_node_source_position(MorvaneNode *node, MorvaneSourcePosition *out);
/* The line morvane_node_source_position gives; 0 when none or node is NULL. */
MORVANE_API uint32_t morvane_node_line(MorvaneNode *node);
/* A location path such as "/doc/item[2]/text()". New heap string released with
 * morvane_free_string; NULL for a NULL node or when memory runs out. */
MORVANE_API char *morvane_node_get_xpath(MorvaneNode *node);
/* Walks the subtree of node (order 0 pre-order, 1 post-order), never its following siblings.
 * Returns the number of callbacks that returned 0; -1 for a NULL node or fn, or order > 1. */
MORVANE_API int morvane_node_traverse(MorvaneNode *node, uint32_t order, MorvaneTraverseFn fn,
                                      void *user);
/* -1 / 1 by node address (not document order); 0 when equal or either is NULL. */
MORVANE_API int morvane_node_compare(MorvaneNode *a, MorvaneNode *b);
/* The opaque pointer a binding stored for the node (owned by the binding); NULL when none. */
MORVANE_API void *morvane_node_get_binding_wrapper(MorvaneNode *node);
/* Stores or replaces the node's pointer (NULL included); the document never releases it. */
MORVANE_API void morvane_node_set_binding_wrapper(MorvaneNode *node, void *wrapper);

/* ---------------------------------------------------------------------------------------------
 * Parsing
 * ------------------------------------------------------------------------------------------- */

/* Parse flags (bit set). */
typedef uint32_t MorvaneParseFlags;
#define MORVANE_PARSE_DROP_BLANK_TEXT 0x01u    /* white space between markup makes no text */
#define MORVANE_PARSE_DTD_DEFAULTS 0x02u       /* add default attributes of the internal DTD */
#define MORVANE_PARSE_KEEP_ENTITY_REFS 0x04u   /* named references become entity-ref nodes */
#define MORVANE_PARSE_NO_DUPLICATE_CHECK 0x08u /* duplicate attribute names are not looked for */
#define MORVANE_PARSE_NO_POSITIONS 0x10u       /* no element position table */
#define MORVANE_PARSE_RECOVER 0x20u /* mismatched end tags, stray '<', open elements: diagnostics */

/* Options of morvane_parse_string_ex (16 bytes, read during the call only). */
typedef struct MorvaneParseOptions {
    int32_t flags;     /* MorvaneParseFlags */
    int32_t strict;    /* >= 0: the thread's strict mode during the call */
    int32_t max_depth; /* > 0: the thread's maximum depth during the call */
    int32_t recover;   /* non-zero: adds MORVANE_PARSE_RECOVER and returns an empty document
                          (status -2) instead of NULL when the parse fails */
} MorvaneParseOptions;

/* Every parse call writes its status to *status when status is not NULL (0 first). Documents
 * are owned by the caller and released with morvane_document_free. A parse error leaves its
 * message, line and column in the thread's last error (morvane_last_error): "XML parse error at
 * byte N: malformed input: <reason>", or "... limit reached: <limit>" when a limit stopped a
 * parse that may be well-formed (the nesting depth, which morvane_set_max_depth and
 * MorvaneParseOptions.max_depth raise; the entity-expansion budget of 8 bytes per input byte
 * plus 1 MiB and the nesting of entity references, which no setting raises). Other failures
 * (arguments, memory, files) leave "<call>: <reason>" there. */

/* Parses UTF-8 XML (UTF-16 detected by byte-order mark or zero-byte pattern and converted).
 * NULL with -2 for NULL data, length 0 or a parse error; -1 when a conversion buffer fails.
 * With MORVANE_INTERLEAVED set (read once per process), inputs of at least MORVANE_IL_MIN bytes
 * (default 65536) that hold only elements, attributes and text are built by a two-pass parser;
 * the document is the same either way. The same road serves morvane_parse_string_flags/_ex
 * (without recover, keep-entity-refs or DTD defaults), _with_encoding and morvane_parse_file. */
MORVANE_API MorvaneDocument *morvane_parse_string(const char *data, size_t length, int *status);
/* As morvane_parse_string_flags with options applied for the call only; NULL options behave as
 * morvane_parse_string. With options->recover a failed parse gives an empty document, -2. */
MORVANE_API MorvaneDocument *morvane_parse_string_ex(const char *data, size_t length,
                                                     const MorvaneParseOptions *options,
                                                     int *status);
/* UTF-8 only, with MorvaneParseFlags; NULL and -2 on every failure. */
MORVANE_API MorvaneDocument *morvane_parse_string_flags(const char *data, size_t length,
                                                        MorvaneParseFlags flags, int *status);
/* The document's source text is the caller's buffer, which must stay alive and unchanged while
 * the document lives and is never written to or released by the library. NULL and -2 on
 * failure. */
MORVANE_API MorvaneDocument *morvane_parse_string_inplace(char *buffer, size_t length,
                                                          int *status);
/* As morvane_parse_string, and input declared as Latin-1 ("ISO-8859-1", "latin1", ...) is
 * converted to UTF-8 (the document's encoding then reads "ISO-8859-1"). */
MORVANE_API MorvaneDocument *morvane_parse_string_with_encoding(const char *data, size_t length,
                                                                int *status);
/* Parses XML content (elements, text, comments, CDATA, PIs) into a new detached element named
 * "#document-fragment" owned by doc. NULL with -4 for NULL data or doc or length 0, -1 for
 * memory, or the status of morvane_parse_string. */
MORVANE_API MorvaneElement *morvane_parse_fragment(const char *data, size_t length,
                                                   MorvaneDocument *doc, int *status);
/* The file's bytes and a NUL after them in a new heap buffer released with
 * morvane_free_string; its byte count in *length (may be NULL). NULL and *length 0 on any
 * failure, with the path and the system's reason in the thread's last error. */
MORVANE_API char *morvane_load_file(const char *path, size_t *length);
/* Reads and parses a file: -4 for a NULL path, -6 when it cannot be opened or read (the last
 * error names the path and the system's reason), else as morvane_parse_string. */
MORVANE_API MorvaneDocument *morvane_parse_file(const char *path, int *status);

/* ---------------------------------------------------------------------------------------------
 * HTML parsing
 * ------------------------------------------------------------------------------------------- */

/* Parses UTF-8 HTML (bytes that are not valid UTF-8 pass through unchanged) with the tree
 * construction rules of the HTML standard into a new document flagged as HTML, with html, head
 * and body elements whatever the input. Malformed markup is repaired, never an error. NULL data
 * gives NULL and -4; -1 when memory runs out. length 0 is valid. The caller releases the
 * document with morvane_document_free. */
MORVANE_API MorvaneDocument *morvane_parse_html_string(const char *data, size_t length,
                                                       int *status);
/* The same in the legacy HTML4 mode: end tags close the nearest open element of their name,
 * "<?...>" is a processing instruction, no head or body is added to an explicit html element. */
MORVANE_API MorvaneDocument *morvane_parse_html4_string(const char *data, size_t length,
                                                        int *status);

/* ---------------------------------------------------------------------------------------------
 * DTD parser
 * ------------------------------------------------------------------------------------------- */

/* Supplies the text of an external parameter entity: called with the caller's user pointer and
 * the entity's system identifier as written, and *length set to 0. Returns a buffer of *length
 * bytes that the library releases with the calling thread's release hook (free when none is
 * installed), or NULL when the text cannot be had. Nothing is ever read from files or the
 * network unless a loader supplies it. */
typedef char *(*MorvaneDtdPeLoader)(void *user, const char *system_id, size_t *length);

/* Reads a DTD (declarations, parameter entities, conditional sections) into a new DTD that owns
 * its memory; release it with morvane_dtd_free(). NULL for NULL text, length 0, no memory, or a
 * declaration that cannot be read (the last error then names it with its line and column). */
MORVANE_API MorvaneDtd *morvane_dtd_parse(const char *text, size_t length);
/* Reads more declarations into dtd (earlier declarations of a name stay). 1; -1 for a NULL dtd
 * or text or length 0, and when a limit is reached (parameter-entity loop, nesting or
 * expansion budget; the last error says which). Malformed declarations are skipped. */
MORVANE_API int morvane_dtd_parse_external_subset(MorvaneDtd *dtd, const char *text,
                                                  size_t length);
/* Installs the loader of external parameter entities (NULL removes it); a NULL dtd is
 * ignored. */
MORVANE_API void morvane_dtd_set_pe_loader(MorvaneDtd *dtd, MorvaneDtdPeLoader loader,
                                           void *user);
/* Releases a DTD made by morvane_dtd_parse(). NULL is ignored; a document's own DTD
 * (morvane_document_get_dtd) is released with its document and must not be passed here. */
MORVANE_API void morvane_dtd_free(MorvaneDtd *dtd);

/* ---- DTD validation ------------------------------------------------------------------------ */

/* The first violation a DTD validation finds. The record is the caller's; the validator writes
 * it only when it reports (result 0 or -1) and does not release what it held before. */
typedef struct MorvaneDtdError {
    char *message;     /* what is wrong, or NULL; C heap (free() or morvane_dtd_error_free) */
    char *element;     /* qualified name of the element where it was found, or NULL; C heap */
    uint64_t reserved; /* written 0 */
} MorvaneDtdError;

/* Validates doc against dtd (the document's own, morvane_document_get_dtd, or one made by
 * morvane_dtd_parse): each element's content against its content model (EMPTY, ANY, mixed,
 * element content, matched greedily: a particle that has matched is not tried again), each
 * attribute against its type, #REQUIRED and #FIXED, ID uniqueness, and then IDREF and IDREFS
 * against the IDs found. An element or attribute without a declaration is a violation ("No
 * declaration for element 'x'"); namespace declarations (xmlns, xmlns:*) need none. With the
 * document's own DTD, the root must carry the DOCTYPE's name, and a DOCTYPE that names an
 * external subset (a system identifier) needs it added first: the parser never reads one, so
 * the caller reads the file and passes its text to morvane_dtd_parse_external_subset; without
 * it the result is 0, "external DTD subset 'x' was not loaded; the document cannot be
 * validated". A DTD from morvane_dtd_parse is not compared with any DOCTYPE. Stops at the
 * first violation; its message ends with " (line N)" when the document kept positions. 1
 * valid (also a document without root element); 0 invalid, with error filled when given; -1
 * for a NULL document or DTD, or no memory (error->message says which, element NULL). The
 * document and the DTD are only read. error may be NULL. */
MORVANE_API int morvane_dtd_validate(MorvaneDocument *doc, const MorvaneDtd *dtd,
                                     MorvaneDtdError *error);
/* Releases the record's message and element and sets both to NULL, reserved to 0. NULL is
 * ignored. */
MORVANE_API void morvane_dtd_error_free(MorvaneDtdError *error);

/* ---- XInclude ------------------------------------------------------------------------------ */

/* XInclude 1.0 processing (namespace http://www.w3.org/2001/XInclude) in place on a caller's
 * document. It reads files: each include's resolved location is opened as a file path (a
 * local "file:" URI as its path) unless a loader answers for it. An
 * xpointer() pointer, or a bare pointer written as an expression, runs document-supplied XPath
 * on the included document without the functions that read files or the environment (doc,
 * doc-available, the unparsed-text family, json-doc, collection, environment-variable: each
 * fails its pointer part). Locations with the schemes
 * http, https, ftp and ftps (in any case) are never loaded while block_network is set, the
 * default. A caller that must not touch files passes a loader that answers every location
 * (returning 1, with NULL data for what it refuses). */

/* Supplies a resource: called with the location to load (the catalog's mapping, else the
 * resolved URI), the options' user pointer, and a data slot (NULL) and length slot (0) to fill.
 * Return 1 with data allocated by malloc() (the library releases it with free()) and its length
 * in bytes, or 1 with NULL data when the resource is missing (a resource error); any other
 * result declines, and the library reads the location as a file itself (ignoring the slots). */
typedef int32_t (*XIncludeLoader)(const char *location, void *user, char **data,
                                  uint64_t *length);

/* Options of morvane_xinclude_process_opts(), only read. 32 bytes. */
typedef struct XIncludeOptions {
    XIncludeLoader loader; /* NULL: files only */
    void *user;            /* handed to the loader */
    const char *catalog;   /* path of a catalog file mapping URIs; NULL or "": none */
    int32_t block_network; /* non-zero: http, https, ftp and ftps locations are not loaded */
    int32_t no_fixup;      /* non-zero: no xml:base or xml:lang is added to included elements */
} XIncludeOptions;

/* 1 when element is in the XInclude namespace with the local name "include" (resp.
 * "fallback"), else 0 (also for NULL). */
MORVANE_API int morvane_xinclude_is_include_element(const MorvaneElement *element);
MORVANE_API int morvane_xinclude_is_fallback_element(const MorvaneElement *element);
/* Attributes of an include element, borrowed from its document: the value ("" when empty),
 * NULL when the attribute is absent or the element is not an include element. get_parse gives
 * "xml" when parse is absent or empty. */
MORVANE_API const char *morvane_xinclude_get_href(const MorvaneElement *element);
MORVANE_API const char *morvane_xinclude_get_parse(const MorvaneElement *element);
MORVANE_API const char *morvane_xinclude_get_xpointer(const MorvaneElement *element);
MORVANE_API const char *morvane_xinclude_get_encoding(const MorvaneElement *element);

/* Replaces the include elements of doc by what they name, relative hrefs resolved against
 * base (NULL or "": none) and the xml:base attributes in scope: an XML document (its root
 * element with the comments and processing instructions around it, or the nodes an xpointer
 * attribute selects: an element by ID or element(), or every element, text, comment and
 * processing instruction of an xpointer() expression, copied into doc; the loaded document is
 * then released), or with parse="text" a text node (decoded from the encoding attribute:
 * UTF-8 by default, or UTF-16 when the bytes start with its byte-order mark or an XML
 * declaration in UTF-16; UTF-16 with a byte-order mark, UTF-16LE, UTF-16BE, ISO-8859-1,
 * US-ASCII). An include without href copies from doc itself, by ID or element() only. A
 * "file:" URI with an empty or "localhost" authority is read as its percent-decoded path. An
 * include whose resource cannot be had (missing, blocked, not well-formed, undecodable, a
 * pointer that selects nothing or is not well formed) is replaced by the children of its
 * fallback child, which are processed only then; without a fallback that is a resource error,
 * which ends processing ("xinclude: cannot load '...'"). Included documents are processed in
 * turn, 32 levels deep at most. An include element that is the root element is replaced only
 * by exactly one element. An included element gets xml:base (its base URI relative to the
 * base of the include's parent) and, when its language differs from the one in scope at the
 * include, xml:lang ("" for none), unless the options' no_fixup is set.
 * 0 when processing finished (also for a document without root); -4 NULL document; -7 when it
 * failed: a resource error without fallback; an include element with more than one fallback
 * child, another XInclude element as child, a parse value other than "xml" or "text", an
 * xpointer on a text include, an href holding a fragment identifier or a '%' that starts no
 * escape, or neither href nor xpointer; a fallback element outside an include element; an
 * inclusion loop, nesting deeper than 32 documents, more than 10,000 resources or 256 MiB
 * loaded by one call, a root include that does not give one element, or no memory (the
 * thread's last error says which). Includes expanded before a failure stay expanded. */
MORVANE_API int morvane_xinclude_process(MorvaneDocument *doc, const char *base);
/* As morvane_xinclude_process() with options (NULL: no loader, no catalog, block_network 1). */
MORVANE_API int morvane_xinclude_process_opts(MorvaneDocument *doc, const char *base,
                                              const XIncludeOptions *options);

/* ---------------------------------------------------------------------------------------------
 * Serialization
 * ------------------------------------------------------------------------------------------- */

/* Options of the serialization calls (16 bytes). A NULL pointer means all zero. */
typedef struct SerializeOptions {
    int32_t indent;       /* > 0: pretty-print with this many spaces per level. Elements whose
                             children are elements (and white-space-only text) get one child
                             per line, the white space replaced by the indentation. White-space
                             text kept from the input is otherwise written as it is: inside
                             content with other text or CDATA, and as an element's only child
                             (<c>\n\n</c>). Parse with MORVANE_PARSE_DROP_BLANK_TEXT to drop
                             it. */
    int32_t declaration;  /* non-zero: always write an XML declaration */
    const char *encoding; /* encoding named in the declaration (and the XHTML meta element);
                             NULL: the document's. Output is UTF-8, except that a document
                             declared ISO-8859-1 is written as Latin-1 bytes with character
                             references above U+00FF. */
} SerializeOptions;

/* Extended options (32 bytes). The _sized calls read a field only when the size covers it:
 * text_indent from 4 bytes, indent_string from 16, expand_empty from 20, html_mode from 24,
 * html_indent from 28. A NULL pointer reads as all zero. */
typedef struct SerializeOptionsExt {
    int32_t text_indent;       /* non-blank text goes on its own indented line */
    int32_t reserved0;
    const char *indent_string; /* non-empty: one indentation level (instead of spaces) */
    int32_t expand_empty;      /* XML: empty elements as start and end tag instead of "/>" */
    int32_t html_mode;         /* -1 XML output, 1 HTML output, other: the document's mode */
    int32_t html_indent;       /* indentation also applies to HTML output */
    int32_t reserved1;
} SerializeOptionsExt;

/* Every call below returns a heap string the caller releases with morvane_free_string(), or
 * NULL for a NULL document/element, a document without any node, or when memory runs out (a
 * partial text is never returned). The document is only read, except that attribute values
 * holding undecoded references are decoded in place.
 * XML and XHTML output is well-formed or not written: content XML cannot carry (a name that is
 * not an XML name, or not a qualified name where namespaces apply; "--" or a final "-" in a
 * comment; a PI target "xml" or data holding "?>"; a character outside the XML 1.0 Char
 * production or bytes that are not UTF-8; in Latin-1 output a name, comment or PI character
 * above U+00FF) makes the call fail as for memory: NULL, 0 from the _into calls (the
 * destination untouched), -1 from the save calls (no file written), with "<call>: <node
 * path>: <reason>" in morvane_last_error(). HTML output keeps HTML's rules but refuses names,
 * comments and PIs that would end their markup early. */
MORVANE_API char *morvane_document_serialize(MorvaneDocument *doc, const SerializeOptions *options);
MORVANE_API char *morvane_document_serialize_ext(MorvaneDocument *doc,
                                                 const SerializeOptions *options,
                                                 const SerializeOptionsExt *ext);
/* As _ext, reading only the fields of `ext` that `ext_size` bytes cover. */
MORVANE_API char *morvane_document_serialize_ext_sized(MorvaneDocument *doc,
                                                       const SerializeOptions *options,
                                                       const SerializeOptionsExt *ext,
                                                       uint64_t ext_size);
/* HTML output rules whatever the document's mode. */
MORVANE_API char *morvane_document_serialize_html(MorvaneDocument *doc,
                                                  const SerializeOptions *options);
/* Serializes afresh; copies the text with its terminating 0 into `dest` only when `dest` is
 * non-NULL and `capacity` covers it (else `dest` is left untouched); stores the text length
 * through `length` when non-NULL. Returns the size needed including the 0, or 0 on failure. */
MORVANE_API uint64_t morvane_document_serialize_into(MorvaneDocument *doc, char *dest,
                                                     uint64_t capacity, uint64_t *length,
                                                     const SerializeOptions *options);
/* Writes the serialization to `path` (created or truncated). 0; -4 NULL doc or path; -1 no
 * memory; -7 the file cannot be opened, written, flushed or closed completely. */
MORVANE_API int morvane_document_save_file(MorvaneDocument *doc, const char *path,
                                           const SerializeOptions *options);
/* The same with HTML output rules. */
MORVANE_API int morvane_document_save_html(MorvaneDocument *doc, const char *path,
                                           const SerializeOptions *options);
/* The document with its own declaration settings (same text as morvane_document_serialize
 * without options). */
MORVANE_API char *morvane_serialize_document(MorvaneDocument *doc);
/* One element subtree, never with a declaration. `options` points at a record whose first
 * int32 is the indent (a SerializeOptions or a plain int32_t); NULL means 0. */
MORVANE_API char *morvane_element_serialize(MorvaneElement *element, const void *options);
MORVANE_API char *morvane_element_serialize_ext(MorvaneElement *element,
                                                const SerializeOptions *options,
                                                const SerializeOptionsExt *ext);
/* html_mode other than 0 and -1 turns HTML output on; the document's mode is not consulted. */
MORVANE_API char *morvane_element_serialize_ext_sized(MorvaneElement *element,
                                                      const SerializeOptions *options,
                                                      const SerializeOptionsExt *ext,
                                                      uint64_t ext_size);
/* Buffer rules of morvane_document_serialize_into(); `options` as morvane_element_serialize. */
MORVANE_API uint64_t morvane_element_serialize_into(MorvaneElement *element, char *dest,
                                                    uint64_t capacity, uint64_t *length,
                                                    const void *options);

/* ---------------------------------------------------------------------------------------------
 * Canonical XML
 * ------------------------------------------------------------------------------------------- */

/* Canonical XML 1.0 (inclusive) of the whole document: a heap string released with
 * morvane_free_string(); NULL for NULL, a document without root element, or no memory. Content
 * XML cannot carry is refused as by the serialization calls (NULL and the last error).
 * Comments are written only inside a _ex call that asks for them. */
MORVANE_API char *morvane_c14n_canonicalize(MorvaneDocument *doc);
/* Inclusive canonical form of one element subtree, carrying the namespace declarations and
 * xml:* attributes in scope from its ancestors. NULL for NULL, a non-element or no memory. */
MORVANE_API char *morvane_c14n_canonicalize_subtree(MorvaneNode *node);
/* mode 1: Exclusive XML Canonicalization 1.0 with `inclusive_prefixes` (NULL-terminated array,
 * "#default" for the default namespace; may be NULL) as its InclusiveNamespaces list; any other
 * mode: inclusive (the array is not used). with_comments non-zero keeps comments. `unused` is
 * not read. NULL as for the plain calls. */
MORVANE_API char *morvane_c14n_canonicalize_ex(MorvaneDocument *doc, void *unused, int32_t mode,
                                               const char **inclusive_prefixes,
                                               int32_t with_comments);
MORVANE_API char *morvane_c14n_canonicalize_subtree_ex(MorvaneNode *node, void *unused,
                                                       int32_t mode,
                                                       const char **inclusive_prefixes,
                                                       int32_t with_comments);

/* ---------------------------------------------------------------------------------------------
 * SAX push parser
 * ------------------------------------------------------------------------------------------- */

/* The SAX push parser reads UTF-8 XML in chunks of any size and reports what it recognises
 * through a table of callbacks; it builds no tree. Each slot may be NULL (the event is then not
 * reported); `user` is passed back unchanged as the first argument. The parser borrows the table:
 * it must stay valid and unchanged while the parser lives. Names, attribute names and values,
 * comment, CDATA, PI and prefix/URI strings stay valid until the parser is freed; the text of
 * `characters` and the message of `error` only during the call; the attribute array (name, value,
 * ..., NULL; never NULL itself) must not be kept. An `error` call with the message
 * "Attribute <name> redefined" is a warning: parsing goes on. Every other `error` call is fatal.
 * Callbacks must not feed or free the parser that calls them. */
typedef struct SaxCallbacks {
    void (*start_document)(void *user, const char *data, size_t len, int final);
    void (*end_document)(void *user);
    void (*start_element)(void *user, const char *name, const char **attributes);
    void (*end_element)(void *user, const char *name);
    void (*characters)(void *user, const char *text, size_t len); /* not NUL-terminated */
    void (*comment)(void *user, const char *text);
    void (*cdata)(void *user, const char *text);
    void (*processing_instruction)(void *user, const char *target, const char *data);
    void (*start_prefix_mapping)(void *user, const char *prefix, const char *uri); /* "" default */
    void (*end_prefix_mapping)(void *user, const char *prefix);
    void (*error)(void *user, const char *message, uint32_t line, uint32_t column);
} SaxCallbacks;

typedef struct MorvaneSaxParser MorvaneSaxParser;

/* Skip flags of morvane_sax_parser_set_skip_flags() (and of the pull parser's `flags`). */
#define MORVANE_SAX_SKIP_DUPLICATE_CHECK 0x08 /* no "Attribute %s redefined" reports */
#define MORVANE_SAX_SKIP_LINE_COUNT 0x10      /* errors report line 1, column 1 */

/* Parses `len` bytes as one complete document. 0; -1 when data or callbacks is NULL, len is 0,
 * memory runs out or the text is not well-formed (after the `error` callback). A duplicate
 * attribute alone does not make it fail. */
MORVANE_API int morvane_sax_parse(const char *data, size_t len, const SaxCallbacks *callbacks,
                                  void *user);
/* A new push parser, or NULL when callbacks is NULL or memory runs out. Release it with
 * morvane_sax_parser_free(). */
MORVANE_API MorvaneSaxParser *morvane_sax_parser_create(const SaxCallbacks *callbacks, void *user);
/* Feeds the next chunk; `final` non-zero marks the last one (len may then be 0, data must still
 * be non-NULL). 0 while parsing goes on or once the document is complete; -1 on a parse error,
 * when memory runs out, or for a NULL parser or data. After an error every feed returns -1 and
 * reports nothing; after the end of the document every feed returns 0 and reports nothing. */
MORVANE_API int morvane_sax_parser_feed(MorvaneSaxParser *parser, const char *data, size_t len,
                                        int final);
/* Releases the parser and every string it handed out. NULL is ignored. */
MORVANE_API void morvane_sax_parser_free(MorvaneSaxParser *parser);
/* Stores the streaming setting (1 at creation; parsing does not depend on it). 0; -1 for NULL. */
MORVANE_API int morvane_sax_parser_set_streaming(MorvaneSaxParser *parser, int on);
/* One-shot mode: the caller promises to pass the whole document in one final feed. Parsing gives
 * the same events either way. NULL is ignored. */
MORVANE_API void morvane_sax_parser_set_one_shot(MorvaneSaxParser *parser, int on);
/* MORVANE_SAX_SKIP_* flags (0 at creation; other bits are ignored). NULL is ignored. */
MORVANE_API void morvane_sax_parser_set_skip_flags(MorvaneSaxParser *parser, int flags);

/* ---------------------------------------------------------------------------------------------
 * Pull parser
 * ------------------------------------------------------------------------------------------- */

/* The pull parser hands out the events of the SAX push parser one at a time (or in batches). */
typedef struct MorvanePull MorvanePull;

enum {
    MORVANE_PULL_START_ELEMENT = 0, /* name; attributes when the element has any */
    MORVANE_PULL_END_ELEMENT = 1,   /* name */
    MORVANE_PULL_CHARACTERS = 2,    /* text, text_length (the text is an own copy) */
    MORVANE_PULL_COMMENT = 3,       /* text */
    MORVANE_PULL_CDATA = 4,         /* text */
    MORVANE_PULL_PI = 5,            /* name = target, text = data */
    MORVANE_PULL_END_DOCUMENT = 6,
    MORVANE_PULL_ERROR = 7,         /* text = message */
    MORVANE_PULL_START_PREFIX = 8,  /* name = prefix ("" for the default namespace), text = URI */
    MORVANE_PULL_END_PREFIX = 9     /* name = prefix */
};

/* One event (56 bytes). `attributes` holds 2 x attribute_count + 1 pointers (name, value, ...,
 * NULL), or is NULL. `borrowed` is 1 when the strings point into the parser's string store
 * (memory input) rather than being the event's own copies. */
typedef struct PullEvent {
    int32_t kind;
    const char *name;
    const char *text;
    uint64_t text_length;
    const char **attributes;
    uint64_t attribute_count;
    int32_t borrowed;
} PullEvent;

/* One item of morvane_pull_next_batch() (32 bytes). */
typedef struct PullBatchItem {
    int32_t kind;
    const char *name;
    const char *text;
    uint64_t text_length;
} PullBatchItem;

/* A pull parser over `len` bytes in memory, or NULL when data is NULL, len is 0 or memory runs
 * out. The bytes are not copied: they must stay valid and unchanged until morvane_pull_free().
 * Release it with morvane_pull_free(). */
MORVANE_API MorvanePull *morvane_pull_new(const char *data, size_t len);
/* As morvane_pull_new(), with MORVANE_SAX_SKIP_* flags. */
MORVANE_API MorvanePull *morvane_pull_new_flags(const char *data, size_t len, int flags);
/* A pull parser reading the file at `path` as raw bytes; NULL for a NULL or empty path, a file
 * that cannot be opened, or no memory. The file is closed by morvane_pull_free(). */
MORVANE_API MorvanePull *morvane_pull_new_file(const char *path);
MORVANE_API MorvanePull *morvane_pull_new_file_flags(const char *path, int flags);
/* The next event, owned by the pull object and valid until the next call on it; NULL at the end,
 * once an error event has been delivered, or for NULL. Strings of borrowed events stay valid
 * until morvane_pull_free(). A parse error (or a failed allocation) arrives as an event of kind
 * MORVANE_PULL_ERROR; a duplicate attribute does too, but reading goes on after it. */
MORVANE_API const PullEvent *morvane_pull_next(MorvanePull *pull);
/* Attribute count of the current event when it is a start element, else 0 (also for NULL). */
MORVANE_API size_t morvane_pull_attr_count(MorvanePull *pull);
/* Name or value of attribute `index` of the current start element; NULL when there is none. */
MORVANE_API const char *morvane_pull_attr_name(MorvanePull *pull, size_t index);
MORVANE_API const char *morvane_pull_attr_value(MorvanePull *pull, size_t index);
/* Attribute count of the current start element (0 when none or NULL). When `pairs` is not NULL,
 * the first min(count, n) pairs are copied into it as pairs[2i] = name, pairs[2i + 1] = value. */
MORVANE_API size_t morvane_pull_attrs(MorvanePull *pull, const char **pairs, size_t n);
/* Fills up to n items with the next events; the number filled (0 at the end, or when pull or items
 * is NULL or n is 0). Item strings are copies valid until the next batch or morvane_pull_free().
 * Afterwards the attribute calls serve the last start element of the batch that has attributes. */
MORVANE_API size_t morvane_pull_next_batch(MorvanePull *pull, PullBatchItem *items, size_t n);
/* Releases the pull object, its parser and file. NULL is ignored. */
MORVANE_API void morvane_pull_free(MorvanePull *pull);

/* ---------------------------------------------------------------------------------------------
 * Digest and diff
 * ------------------------------------------------------------------------------------------- */

/* Flags of morvane_node_digest() and morvane_diff(); other bits are ignored. */
#define MORVANE_DIGEST_SKIP_BLANK_TEXT 1 /* text of only TAB, LF, CR and space is left out */
#define MORVANE_DIGEST_ATTR_ORDER 2      /* attributes count in their order (digest only) */

/* A 64-bit structural digest of the node and its subtree (not cryptographic): equal names,
 * namespace URIs and prefixes, own namespace declarations, attributes (a set, compared by
 * namespace URI, local name and decoded value, unless MORVANE_DIGEST_ATTR_ORDER is given) and
 * equal children in order give equal digests. Attributes with an unbound prefix are left out.
 * The environment variable MORVANE_DIGEST_ATTR_ORDER, read on every call, adds
 * MORVANE_DIGEST_ATTR_ORDER when it starts with anything but '0'. 0 for NULL, the document node,
 * doctypes, entity references, and when memory runs out. Reading may decode attribute values
 * in place (as the attribute getters do); the result does not depend on it. */
MORVANE_API uint64_t morvane_node_digest(MorvaneNode *node, int32_t flags);

/* The operations that turn document `a` (old) into `b` (new). Elements are paired by local
 * name and namespace URI; subtrees with equal digests are skipped. Operation types: 1 added
 * (path of the node, name = its local name or "#node"), 2 removed (the same), 3 text changed
 * (path of the parent element, name "", before and after the texts), 4 attribute or namespace
 * declaration changed (path of the element, name = the attribute's qualified name, "xmlns" or
 * "xmlns:<prefix>", before and after the values, "" when absent). Paths are "/root/child" with
 * "[n]" (1-based among same-named element siblings) where needed, "[0]" for other nodes; they are
 * cut at 511 bytes. flags: MORVANE_DIGEST_SKIP_BLANK_TEXT ignores white-space-only text.
 * Returns a diff released with morvane_diff_free(), independent of both documents; *status
 * (may be NULL) receives 0, -4 for a NULL document, -1 when memory runs out. Shortage later on
 * drops operations instead of failing. */
typedef struct MorvaneDiff MorvaneDiff;
MORVANE_API MorvaneDiff *morvane_diff(MorvaneDocument *a, MorvaneDocument *b, int32_t flags,
                                      int *status);
/* Releases the diff and its strings; NULL is ignored. */
MORVANE_API void morvane_diff_free(MorvaneDiff *diff);
/* Number of operations; 0 for NULL. */
MORVANE_API uint64_t morvane_diff_op_count(const MorvaneDiff *diff);
/* Type of operation `index`; 0 for NULL or an index out of range. */
MORVANE_API int32_t morvane_diff_op_type(const MorvaneDiff *diff, uint64_t index);
/* Strings of operation `index`, owned by the diff (never NULL for a valid index); NULL for NULL
 * or an index out of range. */
MORVANE_API const char *morvane_diff_op_path(const MorvaneDiff *diff, uint64_t index);
MORVANE_API const char *morvane_diff_op_name(const MorvaneDiff *diff, uint64_t index);
MORVANE_API const char *morvane_diff_op_before(const MorvaneDiff *diff, uint64_t index);
MORVANE_API const char *morvane_diff_op_after(const MorvaneDiff *diff, uint64_t index);
/* One line per operation, values unescaped: type 4 `- path @name "before" -> "after"`, type 3
 * `~ path "before" -> "after"`, type 1 `+ path <name>`, others `x path <name>`. A heap string
 * released with morvane_free_string(); "" for NULL or no operations; NULL when memory runs out. */
MORVANE_API char *morvane_diff_serialize(const MorvaneDiff *diff);

/* ---------------------------------------------------------------------------------------------
 * Extraction plans
 * ------------------------------------------------------------------------------------------- */

/* A plan tells the library which parts of an element subtree a binding wants as flat typed
 * values. The binding describes it in its own memory with the records below (64-bit pointers,
 * natural alignment; the size calls let it check the layout at run time), compiles it with
 * morvane_plan_build() and may release its records at once: the plan holds copies. All strings
 * are NUL-terminated UTF-8. Reserved bytes should be zero. */

/* A predicate holds when the element has an attribute `name` (looked up as by
 * morvane_element_attribute()) whose value equals `value` byte for byte; a NULL name or value
 * never holds. 16 bytes. */
typedef struct PlanPredicateRow {
    const char *name;
    const char *value;
} PlanPredicateRow;

/* One attribute to take (48 bytes). ns_mode: 0 by name (qualified lookup, then any attribute of
 * that local part), 1 a prefixed attribute whose prefix is bound to `ns_uri` (required), other
 * values any attribute of that local part. With `prefix`, the attribute is recorded as
 * "prefix:name" with that prefix and `ns_uri`. Predicates are kept but do not filter. */
typedef struct PlanAttrRow {
    const char *name; /* NULL: the row is passed over */
    uint8_t reserved0[2];
    uint16_t predicate_count;
    uint8_t reserved1[4];
    const PlanPredicateRow *predicates;
    uint8_t ns_mode;
    uint8_t reserved2[7];
    const char *ns_uri;
    const char *prefix;
} PlanAttrRow;

/* One child selection (56 bytes). `name` is a local name (any prefix matches) or "prefix:local"
 * (that prefix only); NULL rows are passed over. kind: 0, 1 and unlisted values a text value per
 * matching element (its string value); 2 one list of such texts; 3 a nested record per matching
 * element, built with element row `element_index`; 4 the element's markup; 5 (with bit 0 of the
 * element row's flags) one list of the element's own text children (CDATA too with bit 2); 6 as
 * 1, value kind 4; 7 after all other rows, one list of the element children no other row matched,
 * as records of row `element_index` or as markup (-1). type_tag converts texts: 0 none,
 * 1 integer, 2 floating point, 3 boolean. ns_mode tests matched elements (kinds other than 3):
 * 0 no namespace, 1 namespace `ns_uri`, 3 no prefix, others any; kind 7 applies it only when
 * `ns_filter` is not 0. A matching element must hold every predicate; an element taken by a row
 * with predicates is not offered to later rows. `prefix` (with `ns_uri`, or for kind 3 the
 * target row's `ns_uri`) is the output prefix of the values. */
typedef struct PlanChildRow {
    const char *name;
    uint8_t kind;
    uint8_t type_tag;
    uint8_t reserved0[2];
    int32_t element_index;
    uint8_t ns_mode;
    uint8_t ns_filter;
    uint8_t reserved1[6];
    const char *ns_uri;
    uint16_t predicate_count;
    uint8_t reserved2[6];
    const PlanPredicateRow *predicates;
    const char *prefix;
} PlanChildRow;

/* Bits of PlanElementRow.flags. */
#define MORVANE_PLAN_TEXT_LISTS 1     /* kind-5 rows produce their text lists */
#define MORVANE_PLAN_TEXT_CDATA 4     /* ... and take CDATA children too */
#define MORVANE_PLAN_ANY_NAMESPACE 8  /* mode-0 tests of leaf rows (and, for a kind-3 target, its
                                         mode 0 and 1 tests) pass for any element */
#define MORVANE_PLAN_DIRECT_TEXT 16   /* direct text children become nameless text values */

/* One kind of record (64 bytes); row 0 is the record of the walked element. `name` names records
 * that carry no name of their own (the root). ns_mode is the namespace test applied when a kind-3
 * child row selects elements for this row: 0 no namespace, 1 `ns_uri`, 2 any, 3 no prefix,
 * others as 2. `prefix` is taken only with `ns_uri` and applied with ns_mode 1. */
typedef struct PlanElementRow {
    const char *name;
    uint8_t ns_mode;
    uint8_t reserved0[7];
    const char *ns_uri;
    uint32_t attr_count;
    uint32_t child_count;
    const PlanAttrRow *attr_rows;   /* may be NULL only when attr_count is 0 */
    const PlanChildRow *child_rows; /* may be NULL only when child_count is 0 */
    uint16_t flags;
    uint8_t reserved1[6];
    const char *prefix;
} PlanElementRow;

/* The plan description (16 bytes). */
#define MORVANE_PLAN_ABI_VERSION 1
typedef struct MorvanePlanSpec {
    uint32_t abi_version; /* must be MORVANE_PLAN_ABI_VERSION */
    uint32_t element_count;
    const PlanElementRow *element_rows;
} MorvanePlanSpec;

/* A compiled plan: read-only, usable by any number of walks on any threads at once. It must
 * outlive the results serialized or turned into documents with it. */
typedef struct MorvanePlan MorvanePlan;

/* A plan result is a tree of values; its root (a record) owns the memory of the whole tree.
 * Value kinds: 0 record, 1 text, 2 list, 3 markup, 4 text of a kind-6 row. */
typedef struct PlanValue PlanValue;
typedef struct PlanValue MorvanePlanResult;

/* The layout version (1) and the sizes of the records above: 16, 64, 48, 56 and 16. */
MORVANE_API int32_t morvane_plan_abi_version(void);
MORVANE_API int32_t morvane_plan_spec_struct_size(void);
MORVANE_API int32_t morvane_plan_element_row_size(void);
MORVANE_API int32_t morvane_plan_attr_row_size(void);
MORVANE_API int32_t morvane_plan_child_row_size(void);
MORVANE_API int32_t morvane_plan_predicate_row_size(void);

/* Checks and compiles a plan description; the plan owns copies of every string and row. Release
 * it with morvane_plan_free(). NULL with *status (may be NULL): -4 for a NULL spec, NULL element
 * rows or no element rows; -5 for another abi_version, a count above 0 with a NULL array, an
 * attribute row with ns_mode 1 and no ns_uri, or a kind-3 (kind-7) child row whose element_index
 * is not a row index (nor -1); -1 when memory runs out. 0 on success. */
MORVANE_API MorvanePlan *morvane_plan_build(const MorvanePlanSpec *spec, int *status);
/* Releases the plan; NULL is ignored. */
MORVANE_API void morvane_plan_free(MorvanePlan *plan);

/* Walks `node` (an element, or the document node for the top level) with the plan and returns
 * its record, released with morvane_plan_result_free(). The result holds copies only: the
 * document may be freed at once. The walk may fill the document's lazy caches (decoded
 * attribute values, resolved namespaces). NULL with *status -4 for a NULL argument, -5 for a
 * node of another kind, -1 when memory runs out or a value with an output prefix has no
 * namespace URI. */
MORVANE_API MorvanePlanResult *morvane_plan_walk(MorvaneDocument *doc, MorvaneNode *node,
                                                 const MorvanePlan *plan, int *status);
/* Parses `length` bytes of XML, walks the root element and frees the document. NULL with *status
 * -4 (NULL text or plan), the parser's status when parsing fails, -5 when the document has no
 * root element, or as for morvane_plan_walk(). */
MORVANE_API MorvanePlanResult *morvane_plan_materialize(const char *text, uint64_t length,
                                                        const MorvanePlan *plan, int *status);

/* Reading values. Every call takes NULL and answers 0 or NULL. Strings and values stay valid
 * until morvane_plan_result_free() of their root. */
MORVANE_API uint32_t morvane_plan_value_kind(const PlanValue *value);
/* The value's name (the child row's name, or an element's local name for kind-7 lists); NULL
 * for the root record, text-list items and nameless texts. */
MORVANE_API const char *morvane_plan_value_name(const PlanValue *value);
MORVANE_API uint8_t morvane_plan_value_type_tag(const PlanValue *value);
/* Text of a text value, markup of a markup value; NULL for records and lists. */
MORVANE_API const char *morvane_plan_value_string(const PlanValue *value);
MORVANE_API uint64_t morvane_plan_value_length(const PlanValue *value);
/* Byte offset of the source node in the parsed text; 0 when it has none. */
MORVANE_API uint64_t morvane_plan_value_position(const PlanValue *value);
/* Kind of the node the value was made from (MorvaneNodeKind): 0, or 1 and 3 for texts taken
 * from text and CDATA nodes. */
MORVANE_API uint8_t morvane_plan_value_node_kind(const PlanValue *value);
/* Order in which the value was made within its record. */
MORVANE_API int32_t morvane_plan_value_order_index(const PlanValue *value);
/* Children of a record or items of a list; index out of range gives NULL. */
MORVANE_API uint64_t morvane_plan_value_count(const PlanValue *value);
MORVANE_API const PlanValue *morvane_plan_value_at(const PlanValue *value, uint64_t index);
/* Attributes of a record, in row order; the value of the first attribute named `name`. */
MORVANE_API uint64_t morvane_plan_value_attribute_count(const PlanValue *value);
MORVANE_API const char *morvane_plan_value_attribute(const PlanValue *value, const char *name);
/* Typed forms: 0 and the value written when the text converted under type tag 1, 2 or 3
 * respectively; 1 and nothing written otherwise (also for a NULL out pointer). Integers: spaces
 * and TABs, then C white space, a sign and decimal digits, nothing after. Floating point: white
 * space, then a decimal or hexadecimal number, "inf" or "nan", nothing after, within range.
 * Booleans: spaces and TABs around "true", "false" (any case), "1" or "0". Conversions do not
 * depend on the C locale. */
MORVANE_API int morvane_plan_value_int(const PlanValue *value, int64_t *out);
MORVANE_API int morvane_plan_value_float(const PlanValue *value, double *out);
MORVANE_API int morvane_plan_value_bool(const PlanValue *value, int32_t *out);
/* All children at once. need = the sum over the children of (string length + 1, or 1 for a child
 * without string). With any array NULL, or capacity below need, returns need. Otherwise copies
 * each child's string with its NUL into `buffer`, offsets[i] = its start (-1 without string),
 * offsets[count] = bytes written, tags[i] = the child's type tag, children[i] = the child, and
 * returns 0. */
MORVANE_API int64_t morvane_plan_value_children_snapshot(const PlanValue *value, char *buffer,
                                                         uint64_t capacity, int64_t *offsets,
                                                         uint8_t *tags, const PlanValue **children);
/* All attributes at once: names and values with their NULs into two buffers, offsets of each
 * (count + 1 entries, the last the bytes needed). With a buffer NULL or a capacity 0: the larger
 * of the two needs. With an offsets array NULL or a capacity below its need: -1. Filled: 0. */
MORVANE_API int64_t morvane_plan_value_attributes_snapshot(const PlanValue *value, char *names,
                                                           uint64_t names_capacity,
                                                           int64_t *name_offsets, char *values,
                                                           uint64_t values_capacity,
                                                           int64_t *value_offsets);
/* Releases a whole result through its root; NULL or a value that is not a root: nothing. */
MORVANE_API void morvane_plan_result_free(MorvanePlanResult *result);

/* Layout of morvane_plan_serialize_ext(), read as far as `size` (at least 16). */
typedef struct PlanSerializeOptions {
    int32_t indent;            /* spaces per level; 0 or less: no layout */
    uint8_t reserved[4];
    const char *indent_string; /* one level instead of spaces; NULL: spaces */
} PlanSerializeOptions;

/* Writes a result (or any of its values) back as XML: records become elements (named by their
 * row), values of ordinary child rows elements holding their escaped text, text-list items and
 * nameless texts plain text, markup as it is; values in source order; namespace prefixes the
 * plan assigned are declared once on the top element. A heap string released with
 * morvane_free_string(). NULL with *status -5 for a NULL plan or value, -1 when memory runs
 * out. */
MORVANE_API char *morvane_plan_serialize(const MorvanePlan *plan, const PlanValue *value,
                                         int *status);
/* As morvane_plan_serialize() with layout from `options` (NULL: none); -5 also when options are
 * given with a size below 16. */
MORVANE_API char *morvane_plan_serialize_ext(const MorvanePlan *plan, const PlanValue *value,
                                             const PlanSerializeOptions *options, uint64_t size,
                                             int *status);
/* A new document built from a record as morvane_plan_serialize() would write it, with the
 * namespace prefixes declared on its root; released with morvane_document_free(). NULL with
 * *status -5 for a NULL plan or value or a value that is not a record, -1 when memory runs out
 * or a name cannot be an element or attribute name. */
MORVANE_API MorvaneDocument *morvane_document_from_plan_result(const MorvanePlan *plan,
                                                               const PlanValue *value,
                                                               int *status);

/* One flat record of morvane_plan_result_build() (40 bytes). op: 0 text of the open record
 * (element_row, child_row, data), 1 start of a record (element_row, child_row: the child row
 * that made it or 0xFFFFFFFF), 2 attribute of the open record (name, data), 3 end of the open
 * record; other ops are passed over. data NULL reads as empty. */
typedef struct PlanFlatRecord {
    uint32_t op;
    uint32_t element_row;
    uint32_t child_row;
    uint8_t reserved[4];
    const char *name;
    const char *data;
    uint64_t data_length;
} PlanFlatRecord;

/* Builds a result from `count` flat records forming one well-nested record, named after the
 * plan's rows; released with morvane_plan_result_free(). NULL with *status -5 for NULL
 * arguments, count 0, a row index out of range, an op outside an open record, a second root, a
 * record left open, no root or an attribute without name; -1 when memory runs out. */
MORVANE_API MorvanePlanResult *morvane_plan_result_build(const MorvanePlan *plan,
                                                         const PlanFlatRecord *records,
                                                         uint64_t count, int *status);

/* ---------------------------------------------------------------------------------------------
 * XPath: compiled expressions
 * ------------------------------------------------------------------------------------------- */

/* A parsed XPath expression (XPath 1.0, and the XPath 2.0-3.1 syntax the engine accepts). Its
 * syntax tree is shared, through a process-wide cache, with every handle and evaluation of the
 * same text; a handle stays valid after a newer text has taken its place in the cache. Handles
 * may be used and released on any thread. */
typedef struct MorvaneXpathCompiled MorvaneXpathCompiled;

/* Parses `expression` (NUL-terminated) into a new handle, owned by the caller: release it with
 * morvane_xpath_compiled_free(). NULL for NULL or "", for a syntax error (the last
 * error holds the parser's message with its line and column, such as "Unexpected token EOF at
 * line 1, column 4 in primary expression", and morvane_last_error_position gives them too), and
 * when memory runs out.
 * Nesting deeper than 500 levels (parentheses, predicates, operator chains) is refused. */
MORVANE_API MorvaneXpathCompiled *morvane_xpath_compile(const char *expression);
/* The handle's expression text, borrowed from the handle (valid until it is freed); NULL for
 * NULL. */
MORVANE_API const char *morvane_xpath_compiled_text(const MorvaneXpathCompiled *compiled);
/* Releases the handle and its reference on the shared syntax tree. NULL is a harmless no-op. */
MORVANE_API void morvane_xpath_compiled_free(MorvaneXpathCompiled *compiled);

/* ---------------------------------------------------------------------------------------------
 * XPath: evaluation, results, variables, namespaces and functions
 * ------------------------------------------------------------------------------------------- */

/* The value of an evaluation, owned by the caller: release it with morvane_xpath_result_free().
 * Its nodes belong to the document evaluated; a result must not outlive that document. Nodes an
 * evaluation made (element and document constructors, parse-xml, parse-xml-fragment, snapshot,
 * json-to-xml) belong to the result that holds them and stay valid until it is released; what
 * an evaluation made and its result does not hold is released before the evaluation returns.
 * Likewise the body of an inline function item that a result holds lives as long as it. */
typedef struct MorvaneXpathResult MorvaneXpathResult;
/* Named typed variables, and prefix-to-URI bindings, for evaluations. A set is borrowed by each
 * evaluation it is passed to and must not be used by two evaluations at once. */
typedef struct MorvaneXpathVariableSet MorvaneXpathVariableSet;
typedef struct MorvaneXpathNsSet MorvaneXpathNsSet;
/* An application function: the arguments' string values (argc of them; NULL when argc is 0;
 * the array may be changed, the texts not kept) and the user data. Returns a text allocated
 * with malloc, which the library releases, or NULL to fail the evaluation. */
typedef char *(*MorvaneXpathUserFunction)(const char **argv, int argc, void *user_data);

/* Every evaluation returns a new result or NULL. A failed evaluation leaves its message in the
 * document's last error (morvane_document_last_error), which a later success keeps, and the
 * same message in the thread's last error (with the expression's line and column for a syntax
 * error); NULL arguments leave "<call>: <reason>" in the thread's. A NULL context node means the
 * document node. */
MORVANE_API MorvaneXpathResult *morvane_xpath_eval(MorvaneDocument *doc, MorvaneNode *node,
                                                   const char *expression);
/* version 1: XPath 1.0 syntax only (3.x syntax: NULL, *status -5 and the thread's last error);
 * 3: as morvane_xpath_eval; any other version: NULL and -5. A failed evaluation sets -3;
 * NULL arguments -4; success 0. status may be NULL. */
MORVANE_API MorvaneXpathResult *morvane_xpath_eval_versioned(MorvaneDocument *doc,
                                                             MorvaneNode *node,
                                                             const char *expression, int version,
                                                             int *status);
/* Compile, evaluate and release: a syntax error goes to the thread's last error only, not to
 * the document's. The sets may be NULL. */
MORVANE_API MorvaneXpathResult *morvane_xpath_eval_ns(MorvaneDocument *doc, MorvaneNode *node,
                                                      const char *expression,
                                                      const MorvaneXpathNsSet *namespaces);
MORVANE_API MorvaneXpathResult *morvane_xpath_eval_with_vars(MorvaneDocument *doc,
                                                             const char *expression,
                                                             MorvaneXpathVariableSet *variables);
MORVANE_API MorvaneXpathResult *
morvane_xpath_eval_with_vars_context(MorvaneDocument *doc, MorvaneNode *node,
                                     const char *expression, MorvaneXpathVariableSet *variables);
/* Evaluates at each non-NULL node of the array and merges the node-sets, each node once, in
 * document order; other results add nothing. NULL for NULL arguments or count 0, and when the
 * evaluation fails at any node (the document's last error says why). */
MORVANE_API MorvaneXpathResult *morvane_xpath_eval_nodeset(MorvaneDocument *doc,
                                                           MorvaneNode **nodes, size_t count,
                                                           const char *expression);
MORVANE_API MorvaneXpathResult *morvane_xpath_compiled_eval(const MorvaneXpathCompiled *compiled,
                                                            MorvaneDocument *doc,
                                                            MorvaneNode *node);
MORVANE_API MorvaneXpathResult *
morvane_xpath_compiled_eval_ns(const MorvaneXpathCompiled *compiled, MorvaneDocument *doc,
                               MorvaneNode *node, const MorvaneXpathNsSet *namespaces);
MORVANE_API MorvaneXpathResult *
morvane_xpath_compiled_eval_vars(const MorvaneXpathCompiled *compiled, MorvaneDocument *doc,
                                 MorvaneNode *node, MorvaneXpathVariableSet *variables);
MORVANE_API MorvaneXpathResult *
morvane_xpath_compiled_eval_ns_vars(const MorvaneXpathCompiled *compiled, MorvaneDocument *doc,
                                    MorvaneNode *node, const MorvaneXpathNsSet *namespaces,
                                    MorvaneXpathVariableSet *variables);
MORVANE_API MorvaneXpathResult *morvane_xpath_compiled_eval_nodeset(MorvaneDocument *doc,
                                                                    MorvaneNode **nodes,
                                                                    size_t count,
                                                                    const MorvaneXpathCompiled
                                                                        *compiled);

/* Releases a result; NULL is a harmless no-op. A result must be released once: like free(), a
 * second release of the same pointer is an error, since its record may already hold another
 * result of the same thread, which the second release would destroy. */
MORVANE_API void morvane_xpath_result_free(MorvaneXpathResult *result);
/* 0 node-set or sequence (4: one function item), 1 boolean, 2 number, 3 string (also NULL). */
MORVANE_API int morvane_xpath_result_type(const MorvaneXpathResult *result);
/* Items of a node-set; 0 for other types and NULL. */
MORVANE_API size_t morvane_xpath_result_count(const MorvaneXpathResult *result);
/* The item at index when it is an element, else NULL. */
MORVANE_API MorvaneElement *morvane_xpath_result_get(const MorvaneXpathResult *result,
                                                     size_t index);
/* Copies up to capacity element items (others skipped); returns how many. */
MORVANE_API size_t morvane_xpath_result_get_nodes(const MorvaneXpathResult *result,
                                                  MorvaneElement **out, size_t capacity);
/* Copies up to capacity items of any kind and their kinds (either array may be NULL): 0
 * element, 1 attribute, 2 text, CDATA or atomic item, 3 anything else. Returns how many. */
MORVANE_API size_t morvane_xpath_result_get_nodes_ex(const MorvaneXpathResult *result,
                                                     MorvaneNode **nodes, int *kinds,
                                                     size_t capacity);
/* The kind of the item at index as above; 3 when there is none. */
MORVANE_API int morvane_xpath_result_node_kind(const MorvaneXpathResult *result, size_t index);
/* The item at index of any kind, borrowed from the result; NULL when none. */
MORVANE_API MorvaneNode *morvane_xpath_result_get_node(const MorvaneXpathResult *result,
                                                       size_t index);
/* Borrowed from the result or its document: an element's or attribute's qualified name (as
 * written, prefix included), a namespace node's prefix; NULL for other items and empty names. */
MORVANE_API const char *morvane_xpath_result_node_name(const MorvaneXpathResult *result,
                                                       size_t index);
/* Borrowed: the item's text value (text, comment, PI data, attribute value, namespace URI,
 * atomic value); NULL for elements and the document node. */
MORVANE_API const char *morvane_xpath_result_node_value(const MorvaneXpathResult *result,
                                                        size_t index);
/* The result's effective boolean value; 0 for NULL. */
MORVANE_API int morvane_xpath_result_boolean(const MorvaneXpathResult *result);
/* The number, or the whole text read as a number (no white space trimmed; the C locale is
 * never consulted); NaN for NULL and text that is no number. */
MORVANE_API double morvane_xpath_result_number(const MorvaneXpathResult *result);
/* The string value as a new text released with morvane_free_string; NULL only when memory
 * runs out. */
MORVANE_API char *morvane_xpath_result_string(const MorvaneXpathResult *result);

/* Variable sets: new (NULL without memory) and free (NULL ignored). The setters add or replace
 * a variable: 0; -4 for a NULL set or name; -1 for an empty name, a variable of that name with
 * another type, or no memory. A NULL text is stored as "". */
MORVANE_API MorvaneXpathVariableSet *morvane_xpath_variable_set_new(void);
MORVANE_API void morvane_xpath_variable_set_free(MorvaneXpathVariableSet *set);
MORVANE_API int morvane_xpath_variable_set_boolean(MorvaneXpathVariableSet *set,
                                                   const char *name, int value);
MORVANE_API int morvane_xpath_variable_set_number(MorvaneXpathVariableSet *set,
                                                  const char *name, double value);
MORVANE_API int morvane_xpath_variable_set_string(MorvaneXpathVariableSet *set,
                                                  const char *name, const char *value);
/* Namespace sets. add: 0; -4 for NULL or empty texts (the default namespace cannot be bound);
 * -1 without memory; a bound prefix gets the new URI. new_from_pairs: 2 * n texts (prefix,
 * URI, ...), NULL for a NULL array, n 0, any NULL or empty text, or no memory. */
MORVANE_API MorvaneXpathNsSet *morvane_xpath_ns_set_new(void);
MORVANE_API int morvane_xpath_ns_set_add(MorvaneXpathNsSet *set, const char *prefix,
                                         const char *uri);
MORVANE_API MorvaneXpathNsSet *morvane_xpath_ns_set_new_from_pairs(const char **pairs,
                                                                   size_t n);
MORVANE_API void morvane_xpath_ns_set_free(MorvaneXpathNsSet *set);

/* Registers an application function on the document (0 to 32 arguments; of two registrations
 * of one name the first is called). A function registered under the name of a built-in one
 * replaces it for every evaluation on this document, however the expression names it (name(),
 * fn:name(), name#n, function-lookup): registering doc, doc-available, unparsed-text,
 * unparsed-text-lines, unparsed-text-available, json-doc, environment-variable,
 * available-environment-variables and current-dateTime, current-date and current-time keeps
 * expressions away from files, the environment and the clock (a callback returning NULL fails
 * the call). 0; -4 for NULL arguments; -1 without memory. */
MORVANE_API int morvane_xpath_register_function(MorvaneDocument *doc, const char *name,
                                                MorvaneXpathUserFunction callback,
                                                void *user_data);
/* Makes the EXSLT functions callable on this document. 0, or -4 for NULL. */
MORVANE_API int morvane_exslt_enable(MorvaneDocument *doc);
/* 1 when name is one of the 30 XPath 1.0 function names reported by
 * morvane_xpath_supported_functions(), else 0. */
MORVANE_API int morvane_xpath_function_supported(const char *name);
/* Static NULL-terminated list of those names; not to be freed or changed. */
MORVANE_API const char *const *morvane_xpath_supported_functions(void);

/* ---------------------------------------------------------------------------------------------
 * XSLT
 * ------------------------------------------------------------------------------------------- */

/* A compiled stylesheet: the parsed stylesheet document and what was compiled from it. Only read
 * once made, so one handle may serve transformations on several threads at once. */
typedef struct MorvaneXslt MorvaneXslt;

/* Parses `length` bytes of XML and compiles the stylesheet it holds: the root element when it is
 * xsl:stylesheet or xsl:transform, else the element named by a leading
 * <?xml-stylesheet type="text/xsl" href="#id"?> (the root, a child of the root, or a top-level
 * element after it). The new handle is the caller's, released with morvane_xslt_free(). NULL
 * for NULL text, length 0, text that is not XML, a document holding no stylesheet, any compile
 * error (an expression or pattern that does not compile, an xsl:import or xsl:include whose file
 * cannot be read or parsed or that includes or imports itself, an unknown XSLT element, an
 * attribute the element does not take, a missing required attribute, an element where XSLT
 * does not allow it, an xsl:template with neither match nor name, an empty match) and when
 * memory runs out; unknown XSLT elements and attributes are accepted only where a version above
 * 3.0 is in effect. Every NULL records a message of its own,
 * "morvane_xslt_parse: <code>: <module>:<line>:<column>: <reason>", such as
 * "morvane_xslt_parse: XTSE0010: main.xsl:3:5: xsl:vaule-of: unknown XSLT element": the XSLT
 * error code leads where one applies (XPST0003 for an expression that does not compile, unless
 * the expression parser names another code), the module is the file the faulty element is in or
 * "stylesheet text" for the text given here, line and column are those of the element at fault
 * (the column just past its start tag; for text that is not XML, the parse error's; left out
 * when unknown), and the first fault met
 * is the one told. morvane_last_error_position() gives the same line and column (0 and 0 when
 * unknown). xsl:import and xsl:include hrefs
 * are file paths; here a relative one is read from the process's current directory, and so is a
 * relative document() path while the stylesheet runs. */
MORVANE_API MorvaneXslt *morvane_xslt_parse(const char *text, size_t length);
/* As morvane_xslt_parse over the bytes of the file; NULL also for a NULL or empty path and a file
 * that cannot be read or is empty. Its messages start "morvane_xslt_parse_file: ". A relative
 * xsl:import or xsl:include href is read from the folder of the module that holds it, and a
 * relative document() path from the folder of `path`, whatever the current directory. */
MORVANE_API MorvaneXslt *morvane_xslt_parse_file(const char *path);
/* Releases the handle with its stylesheet document. NULL is a harmless no-op. */
MORVANE_API void morvane_xslt_free(MorvaneXslt *xslt);

/* Where xsl:result-document may write (the policy of morvane_xslt_set_output_folder). */
enum {
    /* The default: relative hrefs only, resolved against the output folder; an absolute href, an
     * href with a ".." segment, and a path through a symbolic link (a directory on the way or
     * the file itself) fail the transformation with MVRD0001. Missing directories are made
     * inside the folder only. */
    MORVANE_XSLT_OUTPUT_CONFINED = 0,
    /* Any path the href names: relative ones against the folder, absolute ones as they stand,
     * every missing directory made, symbolic links followed. */
    MORVANE_XSLT_OUTPUT_ANYWHERE = 1,
    /* No file is written: every xsl:result-document with an href fails with MVRD0002. */
    MORVANE_XSLT_OUTPUT_REFUSE = 2
};
/* Sets the folder that relative xsl:result-document hrefs resolve against (NULL: the process's
 * current directory, the default) and the policy above. A file already there is replaced. The
 * folder text is copied. Call it before the handle is applied, never while a run of it is under
 * way on another thread. MORVANE_OK; MORVANE_ERR_NULL for a NULL handle, MORVANE_ERR_INVALID for
 * an unknown policy or an empty folder, MORVANE_ERR_MEMORY. A refused write leaves
 * "transformation failed: MVRD0001: ..." naming the href and the folder in the last error. */
MORVANE_API int morvane_xslt_set_output_folder(MorvaneXslt *xslt, const char *folder, int policy);

/* A parameter of a transformation: `expression` is an XPath expression whose value becomes the
 * parameter's (a string is passed as a quoted literal, "'text'"). Both texts are the caller's. */
typedef struct MorvaneXsltParam {
    const char* name;       /* non-NULL, non-empty */
    const char* expression; /* non-NULL */
} MorvaneXsltParam;

/* Applies the stylesheet to `source` and returns the result document, which the caller releases
 * with morvane_document_free(). The source is changed in place: its DTD's default attributes are
 * added, and the white-space-only text nodes the stylesheet's xsl:strip-space rules strip are
 * taken out of the tree (documents loaded by document() are stripped the same way). Top-level
 * comments, processing instructions and text written around the result elements
 * are part of the returned document, in the order written. NULL for a NULL handle or source, a
 * failure during the transformation (an expression that cannot be evaluated, recursion past 3,000
 * nested invocations or three quarters of the thread's stack) and when memory runs out; a failed
 * transformation leaves its reason in morvane_last_error(), led by its error code when it has
 * one ("transformation failed: FORG0001: ..."). A document() whose file cannot be read or parsed
 * gives an empty node-set and the run goes on; the reason, "document(): cannot load '<path as
 * resolved>': <why>", is left in morvane_document_last_error(source). One handle may serve
 * several threads at once, each with its own source. */
MORVANE_API MorvaneDocument* morvane_xslt_apply(MorvaneXslt* xslt, MorvaneDocument* source);
/* As morvane_xslt_apply with `count` parameters evaluated in order at the source's document node
 * (each may refer to the ones before it); a parameter replaces the global xsl:variable or
 * xsl:param of its name. NULL also for a parameter with a NULL or empty name, a NULL expression,
 * or an expression that does not compile or evaluate, and for NULL params with count > 0. */
MORVANE_API MorvaneDocument* morvane_xslt_apply_params(MorvaneXslt* xslt, MorvaneDocument* source,
                                                       const MorvaneXsltParam* params,
                                                       size_t count);
/* As morvane_xslt_apply, but returns the result as text, a heap string the caller releases with
 * morvane_free_string(), written as the stylesheet's xsl:output asks: the XML method with
 * <?xml version="1.0"?> (and the encoding and standalone values when given) unless
 * omit-xml-declaration="yes"; the HTML method (method="html", or no method and a root element
 * named html in any case without a namespace) indented, without declaration, with
 * <meta charset> added to a head that declares no encoding; the text method as the result's
 * text alone. Document type lines, nodes before and after the root element, character maps
 * (use-character-maps) and cdata-section-elements are applied. encoding="ISO-8859-1" or
 * "US-ASCII" writes characters those encodings lack as decimal character references; any other
 * encoding but UTF-8 is written and declared as UTF-8. NULL in the cases of morvane_xslt_apply,
 * and when a character the output encoding lacks stands in a name, comment or processing
 * instruction, or xsl:result-document cannot or may not write its file (see
 * morvane_xslt_set_output_folder). */
MORVANE_API char* morvane_xslt_apply_string(MorvaneXslt* xslt, MorvaneDocument* source);
/* As morvane_xslt_apply_string with parameters, as morvane_xslt_apply_params takes them. */
MORVANE_API char* morvane_xslt_apply_string_params(MorvaneXslt* xslt, MorvaneDocument* source,
                                                   const MorvaneXsltParam* params, size_t count);

/* ---------------------------------------------------------------------------------------------
 * XQuery
 * ------------------------------------------------------------------------------------------- */

/* A compiled query: its prolog, FLWOR clauses and expressions. */
typedef struct MorvaneXquery MorvaneXquery;

/* Compiles `length` bytes of query text (not necessarily NUL-terminated). The new query is the
 * caller's, released with morvane_xquery_free(). NULL for NULL text, length 0, any syntax error,
 * an unsupported declaration or clause, and when memory runs out; a refused text leaves the
 * thread's last error with the line and column where the refused piece starts (see
 * morvane_last_error_position) and the reason (the XPath parser's message for an embedded
 * expression). */
MORVANE_API MorvaneXquery *morvane_xquery_parse(const char *text, size_t length);
/* Releases the query with everything it holds. NULL is a harmless no-op. */
MORVANE_API void morvane_xquery_free(MorvaneXquery *query);
/* Runs the query on the document, the context item being `node` or, when NULL, the root
 * element. The new result is the caller's, released with morvane_xpath_result_free(). Nodes the
 * run made (constructed elements, parsed fragments) belong to the result that holds them and go
 * with it; nodes of the document and of documents doc() loaded live as long as the document. NULL for a
 * NULL query or document and when the run fails, with the reason in
 * morvane_document_last_error() (such as "unbound external variable $x"). A query serves one
 * run at a time. */
MORVANE_API MorvaneXpathResult *morvane_xquery_eval(const MorvaneXquery *query,
                                                    MorvaneDocument *doc, MorvaneNode *node);
/* As morvane_xquery_eval, with `count` external variables: names (without "$") and value
 * expression texts (such as "'a'" or "5"), compiled when the query runs; only variables the
 * prolog declares external take them, and the first of duplicate names wins. NULL when `count`
 * is not 0 and either array is NULL. */
MORVANE_API MorvaneXpathResult *morvane_xquery_eval_params(const MorvaneXquery *query,
                                                           MorvaneDocument *doc,
                                                           MorvaneNode *node,
                                                           const char *const *names,
                                                           const char *const *values,
                                                           size_t count);

/* ---------------------------------------------------------------------------------------------
 * Iterparse
 * ------------------------------------------------------------------------------------------- */

/* Iterparse reads a document incrementally and hands out finished elements, each a real
 * MorvaneElement with its subtree, attributes, text and namespace declarations.
 *  - mode 0: the root element is not built; each child of the root is built as the root of a
 *    small document of its own and returned when it closes. That document is released by the
 *    next morvane_iterparse_next() call, so memory stays bounded by the largest root child.
 *    Text directly inside the root is not kept. Each returned element declares every namespace
 *    binding from the root that its subtree uses (its own prefix and attribute prefixes
 *    included), so it stands alone.
 *  - mode 1: one document is built for the whole input and every element is returned when it
 *    closes (children before parents, the root last); it lives until morvane_iterparse_free().
 *  - any other mode yields no elements: the input is read and the first call returns NULL.
 * "xmlns" and "xmlns:*" attributes become namespace declarations only, never attributes. Comments
 * and processing instructions are dropped; CDATA sections join the surrounding text. The input
 * is read in slices, so memory stays bounded whatever its size. Returned elements and their
 * documents belong to the iterparse object: never free them. */
typedef struct MorvaneIterparse MorvaneIterparse;

/* Iterparse flags: MORVANE_SAX_SKIP_DUPLICATE_CHECK also makes the first of two equal attribute
 * names win (without it a repeated attribute ends the iteration with an error);
 * MORVANE_SAX_SKIP_LINE_COUNT as for the push parser. */

/* Over `len` bytes in memory, not copied: they must stay valid and unchanged until
 * morvane_iterparse_free(). NULL when data is NULL, len is 0 or memory runs out. Release it
 * with morvane_iterparse_free(). morvane_iterparse_new() is mode 0. */
MORVANE_API MorvaneIterparse *morvane_iterparse_new(const char *data, size_t len);
MORVANE_API MorvaneIterparse *morvane_iterparse_new_ex(const char *data, size_t len, int mode);
MORVANE_API MorvaneIterparse *morvane_iterparse_new_ex_flags(const char *data, size_t len,
                                                             int mode, int flags);
/* Over the file at `path`, read as raw bytes in slices; NULL for a NULL or empty path, a file
 * that cannot be opened, or no memory. The file is closed by morvane_iterparse_free(). */
MORVANE_API MorvaneIterparse *morvane_iterparse_new_file(const char *path);
MORVANE_API MorvaneIterparse *morvane_iterparse_new_file_ex(const char *path, int mode);
MORVANE_API MorvaneIterparse *morvane_iterparse_new_file_ex_flags(const char *path, int mode,
                                                                  int flags);
/* The next finished element; NULL at the end, on error (see morvane_iterparse_error) or for
 * NULL. Every element finished before an error is returned before the NULL. In mode 0 the
 * element is valid until the next call; in mode 1 until morvane_iterparse_free(). */
MORVANE_API MorvaneElement *morvane_iterparse_next(MorvaneIterparse *it);
/* The URI bound to `prefix` (NULL or "": the default namespace) at the element returned last,
 * its own declarations included; NULL when unbound or for NULL. The string lives until the
 * next call of morvane_iterparse_next(). */
MORVANE_API const char *morvane_iterparse_ns_uri(MorvaneIterparse *it, const char *prefix);
/* Number of bindings in scope at the element returned last; 0 for NULL. */
MORVANE_API size_t morvane_iterparse_ns_count(MorvaneIterparse *it);
/* Why the iteration stopped early (the push parser's message, "out of memory", or "truncated XML
 * document"); NULL while it has not failed or for NULL. Owned by the object. */
MORVANE_API const char *morvane_iterparse_error(MorvaneIterparse *it);
/* Releases the object, its documents and its file. NULL is ignored. */
MORVANE_API void morvane_iterparse_free(MorvaneIterparse *it);

/* ---------------------------------------------------------------------------------------------
 * SAX recorder and record streams
 * ------------------------------------------------------------------------------------------- */

/* The SAX recorder runs a push parser whose events become flat records: one SaxRecord per
 * event, every string in one byte arena (offsets below are offsets into it; each string is
 * followed by a NUL). Fields an event does not use are 0. By kind (the SaxCallbacks slot):
 *   0 start of document, 1 end of document: no fields
 *   2 start element: name; attr_offset and attr_count when it has attributes (the block is
 *     attr_count pairs of name NUL value NUL)
 *   3 end element: name          4 characters: value (copied as is)
 *   5 comment: value             6 CDATA section: value
 *   7 processing instruction: name = target, value = data
 *   8 start prefix mapping: name = prefix ("" default), value = URI
 *   9 end prefix mapping: name = prefix
 *  10 error: value = message, line and column (a repeated attribute is reported this way too,
 *     without stopping the parse). */
typedef struct SaxRecord {
    uint8_t kind;
    uint8_t reserved[7];
    uint32_t name_offset;
    uint32_t name_length;
    uint32_t value_offset;
    uint32_t value_length;
    uint32_t attr_offset;
    uint32_t attr_count;
    uint32_t line;
    uint32_t column;
} SaxRecord;

typedef struct MorvaneSaxRecorder MorvaneSaxRecorder;

/* A new recorder (flags: MORVANE_SAX_SKIP_* for its push parser); NULL when memory runs out.
 * Release it with morvane_sax_recorder_free(). */
MORVANE_API MorvaneSaxRecorder *morvane_sax_recorder_new(void);
MORVANE_API MorvaneSaxRecorder *morvane_sax_recorder_new_flags(int flags);
/* Empties the records and the arena, then feeds the chunk (`final` non-zero for the last one;
 * data must be non-NULL even when len is 0). 0, or -1 for NULL arguments, a parse error, or
 * when the records or their strings cannot be stored (memory, or more than 4 GiB of strings in
 * one feed): the last record is then an error record saying why, and nothing before it is
 * missing. After the end of the document a feed records nothing and returns 0. */
MORVANE_API int morvane_sax_recorder_feed(MorvaneSaxRecorder *rec, const char *data, size_t len,
                                          int final);
/* Starts a new document with a fresh push parser (same flags), records emptied. 0; -1 for NULL
 * or when the parser cannot be made (feeds then return -1). */
MORVANE_API int morvane_sax_recorder_reset(MorvaneSaxRecorder *rec);
/* The records and the arena of the last feed, owned by the recorder and valid until its next
 * feed, reset or free; the count or byte size through the pointer (may be NULL). NULL and 0
 * for NULL. */
MORVANE_API const SaxRecord *morvane_sax_recorder_records(MorvaneSaxRecorder *rec, size_t *count);
MORVANE_API const char *morvane_sax_recorder_arena(MorvaneSaxRecorder *rec, size_t *size);
/* NULL is ignored. */
MORVANE_API void morvane_sax_recorder_free(MorvaneSaxRecorder *rec);

/* A record stream: a whole document of the plain subset of XML (elements, attributes and text;
 * no declarations, comments, PIs, CDATA, DOCTYPE, namespace declarations or references) as
 * arrays of element and text records and attribute records. Offsets of names, texts and values
 * are offsets into the stream's copy of the input, where each of them is followed by a NUL;
 * positions are offsets into the input. */
typedef struct SaxStreamRecord {
    uint32_t kind;            /* 0 element, 1 text */
    int32_t parent;           /* index of the parent element record; -1 for the root */
    int32_t next;             /* index of the next record with the same parent; -1 for the last */
    uint32_t name_offset;     /* element name as written (prefix included), or the text */
    uint32_t name_length;
    uint32_t source_pos;      /* offset of the element's '<' or of the text, plus 1 */
    uint32_t start_end;       /* elements: offset just past the start tag; text: 0 */
    uint32_t end_end;         /* elements: offset just past the end tag (start_end for "/>") */
    int32_t first_attribute;  /* index of the first attribute record; -1 when none */
    uint32_t attribute_count;
    uint8_t empty_tag;        /* 1 for an empty-element tag */
    uint8_t reserved[3];
} SaxStreamRecord;

typedef struct SaxStreamAttribute {
    uint32_t name_offset;
    uint32_t name_length;
    uint32_t value_offset; /* the value as written, between the quotes */
    uint32_t value_length;
    uint8_t needs_normalising; /* 1 when the value holds TAB, LF or CR */
    uint8_t reserved[3];
} SaxStreamAttribute;

typedef struct MorvaneSaxRecords MorvaneSaxRecords;

/* Status of morvane_sax_records_parse for input outside the plain subset (or not well-formed);
 * the last error says what and where. */
#define MORVANE_SAX_RECORDS_REFUSED (-9)

/* Parses `len` bytes into a new record stream in *out (set to NULL first). 0; -4 data or out
 * NULL; -5 flags other than MORVANE_SAX_SKIP_* (which change nothing); -9 refused (see above,
 * also for len 0 or 2 GiB and more); -1 no memory. Release it with morvane_sax_records_free(). */
MORVANE_API int morvane_sax_records_parse(const char *data, size_t len, int flags,
                                          MorvaneSaxRecords **out);
/* The element and text records in document order (NULL for NULL) and their number (0). */
MORVANE_API const SaxStreamRecord *morvane_sax_records_data(const MorvaneSaxRecords *records);
MORVANE_API size_t morvane_sax_records_count(const MorvaneSaxRecords *records);
/* The attribute records (an element's are consecutive), count through the pointer (may be
 * NULL); NULL and 0 for NULL. */
MORVANE_API const SaxStreamAttribute *morvane_sax_records_attrs(const MorvaneSaxRecords *records,
                                                               size_t *count);
/* The stream's copy of the input, followed by 65 zero bytes; NULL for NULL. */
MORVANE_API const char *morvane_sax_records_buffer(const MorvaneSaxRecords *records);
/* NULL is ignored. */
MORVANE_API void morvane_sax_records_free(MorvaneSaxRecords *records);

/* ---- XML Schema ---------------------------------------------------------------------------- */

/* A compiled XML Schema. Made by morvane_xsd_compile or morvane_xsd_compile_file, released with
 * morvane_xsd_free. It owns copies of everything it keeps: the schema documents are released
 * when the compile ends. */
typedef struct MorvaneXsd MorvaneXsd;

/* Compiles `length` bytes of schema text. Without a file there is no directory to resolve
 * schemaLocation against, so xs:include, xs:import and xs:redefine load nothing. *status
 * (status may be NULL): 0 and the schema on success; -2 and no schema for NULL text or length
 * 0; -1 and no schema when memory runs out at any step (nothing is kept); -2 and a schema whose
 * morvane_xsd_error says why, when the text is not well-formed or the schema is refused. Free a
 * returned schema with morvane_xsd_free whatever the status. */
MORVANE_API MorvaneXsd *morvane_xsd_compile(const char *text, size_t length, int32_t *status);
/* Reads a schema file and compiles it; schemaLocation values resolve against the file's
 * directory (an absolute path is used as it is; a location with a URI scheme is never fetched,
 * like a missing file). -2 and no schema for a NULL or empty path, a file that cannot be read
 * or an empty file; otherwise as morvane_xsd_compile. */
MORVANE_API MorvaneXsd *morvane_xsd_compile_file(const char *path, int32_t *status);
/* What the two calls above read: the schema file, and for each xs:include, xs:import and
 * xs:redefine the file its schemaLocation names, relative to the including file's directory
 * (absolute and ".." paths followed); a location with a URI scheme is never fetched and no
 * instance xsi:schemaLocation is followed. This call compiles `text` (its schemaLocation
 * values resolved against the directory of `location`, or "." when location is NULL) or, with
 * NULL text, the schema file at `location`, asking `loader` (may be NULL: files only) first for
 * every document it reads, with the path as resolved, before anything is opened. The loader
 * answers as an XIncludeLoader does: 1 with data: that text is the document (released with
 * free()); 1 with NULL data: the document is missing (skipped, as a file that cannot be read);
 * any other result: the file is read. A loader that answers every location keeps the compile
 * away from files. Status as morvane_xsd_compile and morvane_xsd_compile_file. */
MORVANE_API MorvaneXsd *morvane_xsd_compile_with_loader(const char *text, size_t length,
                                                       const char *location,
                                                       XIncludeLoader loader, void *user,
                                                       int32_t *status);
/* Releases the schema and all it owns. NULL is ignored. */
MORVANE_API void morvane_xsd_free(MorvaneXsd *schema);
/* Why the compile refused the schema; NULL after a clean compile and for NULL. The text belongs
 * to the schema. */
MORVANE_API const char *morvane_xsd_error(MorvaneXsd *schema);
/* The number of top-level declarations compiled (element, attribute, simpleType, complexType,
 * group, attributeGroup, notation, include, import, redefine, defaultOpenContent children of
 * every schema document built); 0 for NULL. */
MORVANE_API size_t morvane_xsd_declaration_count(MorvaneXsd *schema);

/* Whether `text` is in the lexical space of the built-in datatype `type_name`, written with the
 * "xs:" prefix ("xs:int", "xs:date", ...): 1 yes, 0 no (also for a NULL name or text), -1 when
 * the name is not a recognised one (other prefixes, xs:anySimpleType). The text is checked as
 * given: no white space is stripped or collapsed. Keeps no state. */
MORVANE_API int morvane_xsd_builtin_valid(const char *type_name, const char *text);

/* Validates a document against the schema: 1 valid, 0 when at least one message was produced,
 * -1 for a NULL argument, a document without root element, or when memory runs out before the
 * run starts. The document is only read. Each call's messages replace the previous call's (a
 * NULL argument keeps them; a document without root leaves none). A schema validates on one
 * thread at a time. Identity selectors and fields, assertions and type alternatives run on the
 * document with the reach of any XPath expression; functions registered on the document
 * (morvane_xpath_register_function) replace the built-in ones that read files or the
 * environment for them too. */
MORVANE_API int32_t morvane_xsd_validate(MorvaneXsd *schema, MorvaneDocument *doc);
/* The number of messages of the last validation; 0 before any and for NULL. */
MORVANE_API size_t morvane_xsd_error_count(MorvaneXsd *schema);
/* Message `index` (from 0) of the last validation, as "element 'e' @line:column: kind 'name':
 * text" (319 bytes at most; without "@line:column" when the element has no source position)
 * or "kind 'name': text" (255 bytes at most) for messages without an element. NULL out of
 * range, before any validation, or for NULL. The text belongs to the schema and lives until the
 * next validation or morvane_xsd_free. */
MORVANE_API const char *morvane_xsd_error_at(MorvaneXsd *schema, size_t index);
/* Whether child elements with these local names (and namespace URIs: NULL entries, or a NULL
 * array, mean no namespace) fit the content of the first global element declaration named
 * `element_name`: 1 or 0; -1 for a NULL schema or name and for an undeclared name. */
MORVANE_API int32_t morvane_xsd_content_valid(MorvaneXsd *schema, const char *element_name,
                                              const char **child_names,
                                              const char **child_namespaces, size_t count);
/* Whether `text` is a value of the schema's simple type `type_name` (a declared name, or
 * "element:x", "attribute:x", "complex:x" for the inline type of global element or attribute x
 * or the simple content of complex type x), white space processed as the type asks: 1 or 0; 0
 * for any NULL argument; -1 when no simple type has that name. */
MORVANE_API int32_t morvane_xsd_simple_valid(MorvaneXsd *schema, const char *type_name,
                                             const char *text);

/* ---- RELAX NG ------------------------------------------------------------------------------ */

/* A compiled RELAX NG schema (XML syntax). One handle validates on one thread at a time: a
 * validation replaces the handle's message. Release it with morvane_rng_free. */
typedef struct MorvaneRng MorvaneRng;

/* Compiles a schema from `len` bytes of text. *status (may be NULL) is 0 on success; -4 for NULL
 * text; the parser's status when the text is not well-formed; -2 when the schema does not
 * compile, with the reason in the last error (include and externalRef need a file: here they
 * fail with "no base URI"); -1 when memory runs out. NULL on every failure. */
MORVANE_API MorvaneRng *morvane_rng_parse(const char *text, size_t len, int *status);
/* Compiles a schema file (UTF-8, or UTF-16 with or without a byte-order mark); include and
 * externalRef resolve against the file's directory ("." for a bare file name). -4 for a NULL
 * path, -2 when the file cannot be read, is not well-formed or does not compile (the last
 * error says which), -1 when memory runs out while compiling. */
MORVANE_API MorvaneRng *morvane_rng_parse_file(const char *path, int *status);
/* What the two calls above read: the schema file, and the files that include and externalRef
 * name, relative to the including file's directory; absolute and ".." paths are followed, no
 * network location is ever fetched. This call compiles `text` (as morvane_rng_parse, its
 * include and externalRef resolved against the directory of `location`, or used as written
 * when location is NULL) or, with NULL text, the schema at `location` (as
 * morvane_rng_parse_file), asking `loader` (may be NULL: files only) first for every document
 * it reads, with the location as resolved, before anything is opened. The loader answers as
 * an XIncludeLoader does: 1 with data: that text is the document (released with free()); 1
 * with NULL data: the document is missing and the compile fails with "include %s: cannot load"
 * ("externalRef %s: cannot load", "cannot load schema '%s'"); any other result: the file is
 * read. A loader that answers every location keeps the compile away from files. Status as
 * morvane_rng_parse; -4 when text and location are both NULL. */
MORVANE_API MorvaneRng *morvane_rng_parse_with_loader(const char *text, size_t len,
                                                     const char *location,
                                                     XIncludeLoader loader, void *user,
                                                     int *status);
/* NULL is ignored. */
MORVANE_API void morvane_rng_free(MorvaneRng *rng);
/* 1 when the document is valid, 0 when it is not or an argument is NULL (then nothing changes).
 * Replaces the handle's message, error records and report array with those of this document. */
MORVANE_API int morvane_rng_validate(MorvaneRng *rng, MorvaneDocument *doc);
/* The last validation's message, owned by the handle until its next validation: its first
 * error record as "line:column: error: text" (the column as morvane_rng_error_column gives it);
 * without records, the first problem the verdict noted, if any. NULL after a valid document,
 * when no message was made, or for NULL. */
MORVANE_API const char *morvane_rng_error(MorvaneRng *rng);

/* One error of the last validation, as morvane_rng_error_report hands it out (32 bytes). The
 * texts belong to the handle: they may be read until the next morvane_rng_validate on it.
 * kind: "invalid", "not-allowed-anywhere", "not-allowed-here", "not-allowed-yet", "incomplete",
 * "missing-required-attr", "attr-not-allowed", "attr-value-invalid" or
 * "char-content-invalid". element: the element's local name, NULL when none is named. line:
 * 1-based, 0 when the document kept no positions. column: 1-based, where the element's start
 * tag begins (its "<"), or for "incomplete" and "char-content-invalid" its end column (just past
 * its end tag). */
typedef struct RngErrorReport {
    const char *kind;
    const char *message;
    const char *element;
    int32_t line;
    int32_t column;
} RngErrorReport;

/* The number of error records of the last validation (0 after a valid document and for NULL). */
MORVANE_API int64_t morvane_rng_error_count(MorvaneRng *rng);
/* The message of record `index` (at most 255 bytes, owned by the handle until its next
 * validation); NULL for NULL or an index not below the count. */
MORVANE_API const char *morvane_rng_error_message(MorvaneRng *rng, uint64_t index);
/* The line of record `index`; 0 for NULL, an index out of range or no recorded position. */
MORVANE_API int32_t morvane_rng_error_line(MorvaneRng *rng, uint64_t index);
/* The column of record `index` (for incomplete elements and character content the element's
 * end column); 0 for NULL or an index out of range. */
MORVANE_API int32_t morvane_rng_error_column(MorvaneRng *rng, uint64_t index);
/* All records of the last validation as one array stored through `out`, which the handle owns
 * (it replaces the array of an earlier call and goes with morvane_rng_free); returns the number
 * of entries. With no records, or when memory runs out, NULL is stored and 0 returned; with
 * NULL rng or out nothing is stored and 0 returned. */
MORVANE_API int64_t morvane_rng_error_report(MorvaneRng *rng, RngErrorReport **out);

/* ---- Schematron ---------------------------------------------------------------------------- */

/* A compiled Schematron schema (ISO Schematron; elements are read by their local names, so
 * Schematron 1.5 schemas compile too). Variables (let) and abstract-pattern parameters are
 * expanded into the expressions when the schema is compiled, and every rule context, test and
 * key expression is compiled then. A schema is only read by validations, which may run on
 * several threads at once. Release it with morvane_schematron_free. */
typedef struct MorvaneSchematron MorvaneSchematron;

/* Compiles a schema from `length` bytes of text. *status (may be NULL) is 0 on success; -4 for
 * NULL text; -2 when the text is not well-formed (the parser's message in the last error) or
 * the schema is refused (the reason in the last error, such as "root element must be schema",
 * "invalid XPath in assert '...'" or "out of memory"). NULL on every failure. */
MORVANE_API MorvaneSchematron *morvane_schematron_parse(const char *text, size_t length,
                                                        int *status);
/* As morvane_schematron_parse, for the named phase: only the patterns that phase activates
 * take part ("#ALL": every pattern). NULL or "" (or "#DEFAULT") selects the schema's
 * defaultPhase; a name no phase carries leaves every pattern out. */
MORVANE_API MorvaneSchematron *morvane_schematron_parse_phase(const char *text, size_t length,
                                                              const char *phase, int *status);
/* Reads a schema file and compiles it: -4 for a NULL path, -7 when the file cannot be opened
 * or read, -1 when memory runs out for its bytes, otherwise as morvane_schematron_parse. */
MORVANE_API MorvaneSchematron *morvane_schematron_parse_file(const char *path, int *status);
/* NULL is ignored. */
MORVANE_API void morvane_schematron_free(MorvaneSchematron *schema);
/* The schema's message; NULL for NULL and for every schema the parse calls return. */
MORVANE_API const char *morvane_schematron_error(const MorvaneSchematron *schema);
/* Validates the document into a new SVRL report owned by the caller (release it with
 * morvane_document_free): a root svrl:schematron-output holding, in firing order, one
 * svrl:failed-assert per assert whose test is false and one svrl:successful-report per report
 * whose test is true, each with its test, the location of the node its rule selected and an
 * svrl:text child holding the assertion's text. A test that cannot be evaluated counts as
 * false; a rule context that cannot be evaluated selects nothing. While the call runs, key()
 * finds the schema's keys in the document's expressions. NULL for a NULL argument or when
 * memory runs out. The schema's rule contexts, tests, lets and value-of run on the document
 * with the reach of any XPath expression (files, environment, clock); functions registered on
 * the document (morvane_xpath_register_function) replace the built-in ones for them too. */
MORVANE_API MorvaneDocument *morvane_schematron_validate(const MorvaneSchematron *schema,
                                                        MorvaneDocument *document);
/* 1 when no assert fires (reports do not count), 0 when one does, for a NULL argument and
 * when memory runs out. Its expressions reach what morvane_schematron_validate's do. */
MORVANE_API int morvane_schematron_valid(const MorvaneSchematron *schema,
                                         MorvaneDocument *document);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* MORVANE_H */
