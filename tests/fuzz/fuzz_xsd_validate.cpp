// libFuzzer target: instance validation. The input is a schema and an instance separated by the
// first NUL byte; without one, the whole input is an instance of a fixed schema (sequences,
// choices, xs:all, counted bounds, substitution groups, wildcards, lists, unions, patterns and
// xs:anyType). A run gives 1 with no message or 0 with at least one, every message is a
// non-empty text within the longest form, the message after the last is NULL, and a second
// run over the same document gives the same verdict and messages. The sanitizers and the
// time limit catch crashes, leaks and runaway matches.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "morvane.h"

namespace {

const char kSchema[] =
    "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:t' "
    "xmlns='urn:t'>"
    "<xs:element name='r' type='R'/>"
    "<xs:complexType name='R'><xs:sequence>"
    "<xs:choice minOccurs='0' maxOccurs='unbounded'><xs:element ref='head'/>"
    "<xs:element name='n' type='Num' maxOccurs='9'/><xs:element name='l' type='L'/>"
    "<xs:element name='all' type='All'/><xs:any namespace='##other' processContents='lax'/>"
    "</xs:choice><xs:element name='tail' type='xs:string' minOccurs='0' fixed='end'/>"
    "</xs:sequence><xs:attribute name='id' type='xs:ID'/>"
    "<xs:attribute name='when' type='xs:date' use='optional'/><xs:anyAttribute "
    "namespace='urn:o'/></xs:complexType>"
    "<xs:element name='head' type='xs:token'/>"
    "<xs:element name='sub' substitutionGroup='head'><xs:simpleType><xs:restriction "
    "base='xs:token'><xs:maxLength value='4'/></xs:restriction></xs:simpleType></xs:element>"
    "<xs:element name='any'/>"
    "<xs:simpleType name='Num'><xs:restriction base='xs:decimal'><xs:totalDigits value='5'/>"
    "<xs:fractionDigits value='2'/><xs:minInclusive value='-100'/></xs:restriction>"
    "</xs:simpleType>"
    "<xs:simpleType name='L'><xs:list><xs:simpleType><xs:union memberTypes='xs:int "
    "xs:NMTOKENS'><xs:simpleType><xs:restriction base='xs:string'><xs:pattern "
    "value='[a-c]{2,}\\d?'/></xs:restriction></xs:simpleType></xs:union></xs:simpleType>"
    "</xs:list></xs:simpleType>"
    "<xs:complexType name='All'><xs:all><xs:element name='x' type='xs:boolean'/>"
    "<xs:element name='y' minOccurs='0'><xs:complexType><xs:simpleContent><xs:extension "
    "base='xs:hexBinary'><xs:attribute name='k' type='xs:IDREFS'/></xs:extension>"
    "</xs:simpleContent></xs:complexType></xs:element></xs:all></xs:complexType>"
    "</xs:schema>";

struct Run {
    int32_t result;
    std::vector<std::string> messages;
};

Run validate(MorvaneXsd* schema, MorvaneDocument* doc) {
    Run run{morvane_xsd_validate(schema, doc), {}};
    if (run.result != 1 && run.result != 0 && run.result != -1) __builtin_trap();
    const size_t count = morvane_xsd_error_count(schema);
    if ((run.result == 1 || run.result == -1) && count != 0) __builtin_trap();
    if (run.result == 0 && count == 0) __builtin_trap(); // no allocation fails here
    for (size_t i = 0; i < count; ++i) {
        const char* m = morvane_xsd_error_at(schema, i);
        if (!m || !*m || std::strlen(m) > 319) __builtin_trap();
        run.messages.emplace_back(m);
    }
    if (morvane_xsd_error_at(schema, count) != nullptr) __builtin_trap();
    return run;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(data, 0, size);
    int32_t status = 99;
    MorvaneXsd* schema = nullptr;
    const char* instance = text;
    size_t instance_size = size;
    if (nul) {
        const size_t schema_size = static_cast<size_t>(static_cast<const uint8_t*>(nul) - data);
        schema = morvane_xsd_compile(text, schema_size, &status);
        instance = text + schema_size + 1;
        instance_size = size - schema_size - 1;
    } else {
        schema = morvane_xsd_compile(kSchema, sizeof kSchema - 1, &status);
        if (status != 0) __builtin_trap(); // the fixed schema always compiles
    }
    if (!schema || status != 0) {
        morvane_xsd_free(schema);
        return 0;
    }
    int parse_status = 0;
    MorvaneDocument* doc = morvane_parse_string(instance, instance_size, &parse_status);
    if (doc) {
        const Run first = validate(schema, doc);
        const Run second = validate(schema, doc);
        if (first.result != second.result || first.messages != second.messages)
            __builtin_trap();
        morvane_document_free(doc);
    }
    morvane_xsd_free(schema);
    return 0;
}
