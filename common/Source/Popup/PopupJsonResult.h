#pragma once
// The parsed reply of the settings pop-up: the JSON document and the text it was parsed from.
#include <string>

#include <rapidjson/document.h>

struct PopupJsonResult {
    rapidjson::Document document;
    std::string text;

    // Stores the text, removes every LF, CR and TAB from it and parses it. Returns true when the
    // text is NOT valid JSON (callers test for failure).
    bool ParseFailed(const std::string& json);
};
