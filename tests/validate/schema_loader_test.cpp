// Schema loading through the caller's loader: XML Schema include, import and redefine and
// RELAX NG include and externalRef ask the loader first, with the location as resolved, and
// open no file when it answers. Each case puts a file on disk that would change the verdict if
// it were read, so a verdict shows whether it was.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "support/temp_file.h"

namespace {

const char kXs[] = "xmlns:xs='http://www.w3.org/2001/XMLSchema'";
const char kRng[] = "xmlns='http://relaxng.org/ns/structure/1.0'";

// Answers the locations it knows with their text and refuses the others (1 with NULL data),
// or declines them when `decline` is set; records every location it is asked for.
struct Store {
    std::map<std::string, std::string> texts;
    bool decline = false;
    std::vector<std::string> seen;
};

int32_t store_loader(const char* location, void* user, char** data, uint64_t* length) {
    auto* store = static_cast<Store*>(user);
    store->seen.push_back(location);
    const auto it = store->texts.find(location);
    if (it == store->texts.end()) return store->decline ? 0 : 1;
    *data = static_cast<char*>(std::malloc(it->second.size()));
    std::memcpy(*data, it->second.data(), it->second.size());
    *length = it->second.size();
    return 1;
}

bool seen(const Store& s, const std::string& location) {
    for (const std::string& l : s.seen)
        if (l == location) return true;
    return false;
}

int32_t xsd_verdict(MorvaneXsd* schema, const char* instance) {
    MorvaneDocument* doc = morvane_parse_string(instance, std::strlen(instance), nullptr);
    const int32_t v = morvane_xsd_validate(schema, doc);
    morvane_document_free(doc);
    return v;
}

int rng_verdict(MorvaneRng* rng, const char* instance) {
    MorvaneDocument* doc = morvane_parse_string(instance, std::strlen(instance), nullptr);
    const int v = morvane_rng_validate(rng, doc);
    morvane_document_free(doc);
    return v;
}

// On disk, root is an integer; the loader's module makes it a string.
const std::string kDiskModule =
    std::string("<xs:schema ") + kXs + "><xs:element name='root' type='xs:int'/></xs:schema>";
const std::string kStoreModule =
    std::string("<xs:schema ") + kXs + "><xs:element name='root' type='xs:string'/></xs:schema>";

TEST(SchemaLoader, XsdModulesComeFromTheLoader) {
    morvane_test::TempFile disk(kDiskModule);
    const std::string main = std::string("<xs:schema ") + kXs + "><xs:include schemaLocation='" +
                             disk.path + "'/></xs:schema>";
    Store store;
    store.texts[disk.path] = kStoreModule;
    int32_t status = 0;
    MorvaneXsd* schema = morvane_xsd_compile_with_loader(main.data(), main.size(), nullptr,
                                                         store_loader, &store, &status);
    ASSERT_EQ(status, 0) << morvane_xsd_error(schema);
    EXPECT_TRUE(seen(store, disk.path));
    EXPECT_EQ(xsd_verdict(schema, "<root>text</root>"), 1); // the file would refuse it
    morvane_xsd_free(schema);

    // a refused module is skipped: root is then declared nowhere
    store.texts.clear();
    schema = morvane_xsd_compile_with_loader(main.data(), main.size(), nullptr, store_loader,
                                             &store, &status);
    EXPECT_EQ(xsd_verdict(schema, "<root>7</root>"), 0);
    morvane_xsd_free(schema);

    // declined: the file is read as without a loader
    store.decline = true;
    schema = morvane_xsd_compile_with_loader(main.data(), main.size(), nullptr, store_loader,
                                             &store, &status);
    EXPECT_EQ(xsd_verdict(schema, "<root>text</root>"), 0);
    EXPECT_EQ(xsd_verdict(schema, "<root>7</root>"), 1);
    morvane_xsd_free(schema);

    // a compile from text loads relative modules through the loader, against the location's
    // folder; with NULL text the schema itself comes from it
    Store relative;
    relative.texts["/store/mod.xsd"] = kStoreModule;
    relative.texts["/store/main.xsd"] =
        std::string("<xs:schema ") + kXs + "><xs:include schemaLocation='mod.xsd'/></xs:schema>";
    const std::string text = relative.texts["/store/main.xsd"];
    schema = morvane_xsd_compile_with_loader(text.data(), text.size(), "/store/main.xsd",
                                             store_loader, &relative, &status);
    EXPECT_EQ(xsd_verdict(schema, "<root>text</root>"), 1);
    morvane_xsd_free(schema);
    schema = morvane_xsd_compile_with_loader(nullptr, 0, "/store/main.xsd", store_loader,
                                             &relative, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(xsd_verdict(schema, "<root>text</root>"), 1);
    EXPECT_TRUE(seen(relative, "/store/main.xsd"));
    for (const std::string& l : relative.seen)
        EXPECT_TRUE(l == "/store/main.xsd" || l == "/store/mod.xsd") << l;
    morvane_xsd_free(schema);
    morvane_thread_cleanup();
}

TEST(SchemaLoader, RelaxNgIncludesComeFromTheLoader) {
    // on disk the start is <a/>, from the loader <b/>
    morvane_test::TempFile disk(std::string("<grammar ") + kRng +
                                "><start><element name='a'><empty/></element></start></grammar>");
    morvane_test::TempFile ref(std::string("<element ") + kRng + " name='a'><empty/></element>");
    const std::string from_store = std::string("<grammar ") + kRng +
                                   "><start><element name='b'><empty/></element></start></grammar>";
    const std::string include = std::string("<grammar ") + kRng + "><include href='" + disk.path +
                                "'/></grammar>";
    const std::string external = std::string("<element ") + kRng +
                                 " name='r'><externalRef href='" + ref.path + "'/></element>";
    Store store;
    store.texts[disk.path] = from_store;
    store.texts[ref.path] = std::string("<element ") + kRng + " name='b'><empty/></element>";
    int status = 0;
    MorvaneRng* rng = morvane_rng_parse_with_loader(include.data(), include.size(), nullptr,
                                                    store_loader, &store, &status);
    ASSERT_EQ(status, 0) << morvane_last_error();
    EXPECT_EQ(rng_verdict(rng, "<b/>"), 1);
    EXPECT_EQ(rng_verdict(rng, "<a/>"), 0);
    morvane_rng_free(rng);
    rng = morvane_rng_parse_with_loader(external.data(), external.size(), nullptr, store_loader,
                                        &store, &status);
    ASSERT_EQ(status, 0) << morvane_last_error();
    EXPECT_EQ(rng_verdict(rng, "<r><b/></r>"), 1);
    morvane_rng_free(rng);
    EXPECT_TRUE(seen(store, disk.path));
    EXPECT_TRUE(seen(store, ref.path));

    // refused: the compile fails and says so, not whether a file is there
    store.texts.clear();
    static const struct {
        const std::string* schema;
        const char* message;
    } kRefused[] = {{&include, "include "}, {&external, "externalRef "}};
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.message);
        rng = morvane_rng_parse_with_loader(c.schema->data(), c.schema->size(), nullptr,
                                            store_loader, &store, &status);
        EXPECT_EQ(rng, nullptr);
        EXPECT_EQ(status, -2);
        const std::string error = morvane_last_error() ? morvane_last_error() : "";
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_NE(error.find(": cannot load"), std::string::npos) << error;
    }

    // declined: the files are read; a relative href of a text with a location resolves
    // against its folder
    store.decline = true;
    rng = morvane_rng_parse_with_loader(include.data(), include.size(), nullptr, store_loader,
                                        &store, &status);
    ASSERT_EQ(status, 0) << morvane_last_error();
    EXPECT_EQ(rng_verdict(rng, "<a/>"), 1);
    morvane_rng_free(rng);
    Store relative;
    relative.texts["/store/inc.rng"] = from_store;
    const std::string text =
        std::string("<grammar ") + kRng + "><include href='inc.rng'/></grammar>";
    rng = morvane_rng_parse_with_loader(text.data(), text.size(), "/store/main.rng",
                                        store_loader, &relative, &status);
    ASSERT_EQ(status, 0) << morvane_last_error();
    EXPECT_EQ(rng_verdict(rng, "<b/>"), 1);
    morvane_rng_free(rng);
    relative.texts["/store/main.rng"] = text;
    rng = morvane_rng_parse_with_loader(nullptr, 0, "/store/main.rng", store_loader, &relative,
                                        &status);
    ASSERT_EQ(status, 0) << morvane_last_error();
    EXPECT_EQ(rng_verdict(rng, "<b/>"), 1);
    morvane_rng_free(rng);
    EXPECT_EQ(morvane_rng_parse_with_loader(nullptr, 0, nullptr, nullptr, nullptr, &status),
              nullptr);
    EXPECT_EQ(status, -4);
    morvane_thread_cleanup();
}

} // namespace
