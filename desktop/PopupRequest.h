#pragma once
// The pop-up request: one JSON object on one line, written by the importer's pop-up client.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

#include <rapidjson/document.h>

// The longest request taken, in bytes. A real request is a few kilobytes (its largest member is
// the caller's Config.toml text); anything longer is refused without being held whole.
inline constexpr std::size_t kPopupRequestMaxBytes = 4 * 1024 * 1024;

// Reads one line of input, up to the first line feed (dropped) or the end of input, into line.
// False, with line holding the first maxBytes bytes only, when the line is longer than maxBytes;
// the rest of it is left unread.
bool readBoundedRequestLine(std::istream& input, std::size_t maxBytes, std::string& line);

// Parses the request text as exactly one JSON value with only white space around it; false for an
// empty text, a syntax error or further text after the value.
bool parsePopupRequestText(const std::string& text, rapidjson::Document& document);

// True when the document is an object with both "popup" and "owner".
bool hasPopupAndOwner(const rapidjson::Document& document);

// True when every member this program reads has its JSON type: "popup" and "startupConfig"
// strings, "owner" an integer within 64 bits, "host", "tab" and "plugin" integers within 32 bits.
// Absent optional members are fine. A request that fails this is refused like an unusable one.
bool popupRequestMembersTyped(const rapidjson::Document& document);

// The members of a typed request, with the defaults of the absent optional ones.
std::int64_t requestOwnerHandle(const rapidjson::Document& document);
int requestIntMember(const rapidjson::Document& document, const char* key);  // absent: 0
std::string requestStringMember(const rapidjson::Document& document, const char* key);  // absent: ""
