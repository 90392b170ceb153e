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
 * 0; -4 NULL doc or element; -5 the element has a parent; -1 the copy failed. Failures are
 * recorded in the thread's last error. */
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

/* @@NODE@@ */

/* ---------------------------------------------------------------------------------------------
 * Document prolog: XML declaration, top-level nodes, doctype
 * ------------------------------------------------------------------------------------------- */

/* @@PROLOG@@ */

/* ---------------------------------------------------------------------------------------------
 * Element navigation and text
 * ------------------------------------------------------------------------------------------- */

/* @@NAVIGATION@@ */

/* ---------------------------------------------------------------------------------------------
 * Attributes, enumeration and snapshots
 * ------------------------------------------------------------------------------------------- */

/* @@ATTRIBUTES@@ */

/* ---------------------------------------------------------------------------------------------
 * Namespaces
 * ------------------------------------------------------------------------------------------- */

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

/* @@POSITIONS@@ */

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
 * message, line and column in the thread's last error (morvane_last_error). */

/* Parses UTF-8 XML (UTF-16 detected by byte-order mark or zero-byte pattern and converted).
 * NULL with -2 for NULL data, length 0 or a parse error; -1 when a conversion buffer fails. */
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
 * failure. */
MORVANE_API char *morvane_load_file(const char *path, size_t *length);
/* Reads and parses a file: -4 for a NULL path, -6 when it cannot be opened or read, else as
 * morvane_parse_string. */
MORVANE_API MorvaneDocument *morvane_parse_file(const char *path, int *status);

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
