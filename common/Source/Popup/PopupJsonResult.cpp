#include "Popup/PopupJsonResult.h"

#include "Utils/Utf8Text.h"

bool PopupJsonResult::ParseFailed(const std::string& json) {
    text = json;
    for (const char c : {'\n', '\r', '\t'}) utf8RemoveAll(text, CodePointBytes{c});
    // The reply comes from another process: iterative parsing keeps deeply nested text off the
    // host thread's stack.
    document.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
    return document.HasParseError();
}
