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

/* @@SERIALIZE@@ */

/* ---------------------------------------------------------------------------------------------
 * Canonical XML
 * ------------------------------------------------------------------------------------------- */

/* @@C14N@@ */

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

/* @@SAX@@ */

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

/* @@PULL@@ */

/* @@FAMILIES@@ (new interface families add their section above this line) */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* MORVANE_H */
