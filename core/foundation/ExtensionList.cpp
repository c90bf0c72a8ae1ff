/*
 * Converts a list of file extensions to and from one comma-separated line. Splitting brings every
 * piece to one spelling through normalizeExtension, while joining takes the entries as they are.
 */
#include "foundation/ExtensionList.h"

#include <cctype>

#include "Utils/Utf8Text.h"


std::string joinExtensionList(std::vector<std::string> list) {
    std::string joined;
    for (const auto& entry : list) {
        if (entry.empty()) continue;
        joined += entry;
        joined += ", ";
    }
    // Drops the ", " left after the last entry; the check keeps size() - 2 from wrapping on an
    // empty string.
    if (!joined.empty()) joined.resize(joined.size() - 2);
    return joined;
}

void trimWhitespace(std::string& text) {
    auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && isSpace(text.back())) text.pop_back();
    std::size_t first = 0;
    while (first < text.size() && isSpace(text[first])) ++first;
    text.erase(0, first);
}

void normalizeExtension(std::string& text) {
    trimWhitespace(text);
    if (!text.empty() && text.front() == '.') {
        // Only one dot goes: " . MOV" becomes "mov", but "..mov" becomes ".mov".
        text.erase(0, 1);
        trimWhitespace(text);
    }
    utf8ToLower(text);
}

std::vector<std::string> splitExtensionList(std::string text) {
    std::vector<std::string> list;
    auto appendNormalized = [&list](std::string entry) {
        normalizeExtension(entry);
        if (!entry.empty()) list.push_back(std::move(entry));
    };
    // Each pass cuts the handled piece off the front, leaving the last one for the call below: "
    // .MOV, ,mkv" yields "mov" and "mkv".
    for (auto comma = text.find(','); comma != std::string::npos; comma = text.find(',')) {
        appendNormalized(text.substr(0, comma));
        text.erase(0, comma + 1);
    }
    appendNormalized(std::move(text));
    return list;
}
