#pragma once
// Small assign, append and concatenate helpers over UTF-8 byte strings, used by the path class
// and the trace text builders.
#include <cstdint>
#include <string>

#include "Utils/Utf8Text.h"

std::string bytesToString(const CodePointBytes& bytes);
// That many bytes of the C string; length -1 means strlen.
std::string makeString(const char* text, std::int64_t length = -1);
void assignString(std::string& destination, const std::string& source);
void assignFromWide(std::string& destination, const wchar_t* wide);
// Appends the source's bytes up to its first NUL.
void appendCStr(std::string& destination, const std::string& source);
void appendCodePoint(std::string& destination, const CodePointBytes& bytes);
void appendBytes(CodePointBytes& destination, const std::string& source);
std::string concatStrings(const std::string& a, const std::string& b);
std::string concatCString(const std::string& a, const char* b);
// The text up to its first NUL.
std::string cutAtNul(std::string text);
// a + b, cut at the first NUL of the result.
std::string concatStringsCStr(const std::string& a, const std::string& b);
std::string concatWithBytes(const std::string& a, const CodePointBytes& bytes);

// The UTF-8 bytes of one local-code-page character (empty for NUL).
CodePointBytes makeCodePoint(char c);
bool codePointDiffers(const CodePointBytes& bytes, char c);
CodePointBytes backslashCodePoint();
