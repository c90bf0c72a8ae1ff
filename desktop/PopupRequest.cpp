#include "PopupRequest.h"

#include <streambuf>

bool readBoundedRequestLine(std::istream& input, std::size_t maxBytes, std::string& line) {
    line.clear();
    std::streambuf* buffer = input.rdbuf();
    if (!buffer) return true;
    for (;;) {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof() || c == '\n') return true;
        if (line.size() == maxBytes) return false;
        line.push_back(static_cast<char>(c));
    }
}

bool parsePopupRequestText(const std::string& text, rapidjson::Document& document) {
    // The parser takes a NUL byte for the end of the text, so one after the value would hide what
    // follows it. JSON allows no NUL anywhere (not as white space, not unescaped in a string).
    if (text.find('\0') != std::string::npos) {
        document.SetNull();
        return false;
    }
    // White space around the value is accepted and anything after it refused. Iterative parsing
    // keeps deeply nested text (a line of '[') off the call stack.
    document.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
    return !document.HasParseError();
}

bool hasPopupAndOwner(const rapidjson::Document& document) {
    return document.IsObject() && document.HasMember("popup") && document.HasMember("owner");
}

namespace {

bool memberIs(const rapidjson::Document& document, const char* key, bool (*typeTest)(const rapidjson::Value&)) {
    const auto it = document.FindMember(key);
    return it == document.MemberEnd() || typeTest(it->value);
}

}  // namespace

bool popupRequestMembersTyped(const rapidjson::Document& document) {
    if (!document.IsObject()) return false;
    const auto isString = [](const rapidjson::Value& v) { return v.IsString(); };
    const auto isInt = [](const rapidjson::Value& v) { return v.IsInt(); };
    // Window handles travel as 64-bit numbers; a client may write them signed or unsigned.
    const auto isHandle = [](const rapidjson::Value& v) { return v.IsInt64() || v.IsUint64(); };
    return memberIs(document, "popup", isString) && memberIs(document, "owner", isHandle) &&
           memberIs(document, "host", isInt) && memberIs(document, "tab", isInt) &&
           memberIs(document, "plugin", isInt) && memberIs(document, "startupConfig", isString);
}

std::int64_t requestOwnerHandle(const rapidjson::Document& document) {
    const auto it = document.FindMember("owner");
    if (it == document.MemberEnd()) return 0;
    if (it->value.IsInt64()) return it->value.GetInt64();
    if (it->value.IsUint64()) return static_cast<std::int64_t>(it->value.GetUint64());
    return 0;
}

int requestIntMember(const rapidjson::Document& document, const char* key) {
    const auto it = document.FindMember(key);
    return it != document.MemberEnd() && it->value.IsInt() ? it->value.GetInt() : 0;
}

std::string requestStringMember(const rapidjson::Document& document, const char* key) {
    const auto it = document.FindMember(key);
    if (it == document.MemberEnd() || !it->value.IsString()) return {};
    return std::string(it->value.GetString(), it->value.GetStringLength());
}
