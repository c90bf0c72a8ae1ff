#pragma once
// The pop-up request: one JSON object on one line, written by the importer's pop-up client.
#include <cstdint>
#include <string>

#include <rapidjson/document.h>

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
