// Exported XML Schema calls. So far: the lexical check of one built-in datatype.
#include "morvane.h"
#include "validate/xsd/builtin.h"

using namespace morvane;

extern "C" {

MORVANE_API int morvane_xsd_builtin_valid(const char* type_name, const char* text) {
    return validate::xsd_check_builtin(type_name, text);
}

} // extern "C"
