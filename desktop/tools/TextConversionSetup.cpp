/*
 * Asks the current locale for its code set and, unless that is already UTF-8, redirects character
 * typing and the GUI library's converters to UTF-8.
 */
#include "TextConversionSetup.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>

#include <wx/strconv.h>

namespace {
bool codeSetIsUtf8() {
    const char* codeSet = ::nl_langinfo(CODESET);
    return codeSet && (std::strcmp(codeSet, "UTF-8") == 0 || std::strcmp(codeSet, "utf8") == 0);
}
}  // namespace

void preferUtf8TextConversion() {
    if (codeSetIsUtf8()) return;
    std::setlocale(LC_CTYPE, "C.UTF-8");
    wxConvCurrent = &wxConvUTF8;
    wxConvFileName = &wxConvUTF8;
}
