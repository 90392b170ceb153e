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

/* @@POSITIONS@@ */

/* ---------------------------------------------------------------------------------------------
 * Parsing
 * ------------------------------------------------------------------------------------------- */

/* @@PARSE@@ */

/* ---------------------------------------------------------------------------------------------
 * Serialization
 * ------------------------------------------------------------------------------------------- */

/* Options of the serialization calls (16 bytes). A NULL pointer means all zero. */
typedef struct SerializeOptions {
    int32_t indent;       /* > 0: pretty-print with this many spaces per level */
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
 * holding undecoded references are decoded in place. */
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

/* @@SERIALIZE@@ */

/* ---------------------------------------------------------------------------------------------
 * Canonical XML
 * ------------------------------------------------------------------------------------------- */

/* Canonical XML 1.0 (inclusive) of the whole document: a heap string released with
 * morvane_free_string(); NULL for NULL, a document without root element, or no memory.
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
