#include "Popup/PopupJsonResult.h"

#include "Utils/Utf8Text.h"

bool PopupJsonResult::ParseFailed(const std::string& json) {
    text = json;
    for (const char c : {'\n', '\r', '\t'}) utf8RemoveAll(text, CodePointBytes{c});
    document.Parse(text.c_str(), text.size());
    return document.HasParseError();
}
