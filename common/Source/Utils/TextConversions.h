#pragma once
// Conversions between UTF-8, UTF-16, the local code page and UTF-32.
//
// Wide strings hold UTF-16 code units, one unit per element, on every build (wchar_t is 32 bits
// here, 16 on Windows). The local code page is UTF-8. Every input ends at its first NUL; invalid
// input becomes U+FFFD (one per maximal ill-formed subsequence, as the operating system's
// converter does); a failed conversion gives an empty string, never an error.
#include <string>
#include <string_view>

std::string wideToUtf8(const wchar_t* wide);
std::string wstringToUtf8(const std::wstring& wide);
std::string wideCStringToUtf8(const wchar_t* wide);
std::wstring utf8ToWstring(const std::string& utf8);
std::wstring utf8CStringToWstring(const char* utf8);
std::string ansiToUtf8(const char* ansi);
std::wstring ansiToWstring(const char* ansi);
std::string wideToAnsi(const wchar_t* wide);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal ill-formed
// subsequence); valid text, NUL bytes included, comes back unchanged.
std::string utf8WithReplacements(std::string_view text);

// UTF-8 to code points through the UTF-16 conversion; empty when a surrogate is unpaired.
std::u32string utf8ToUtf32(const char* utf8);
// Code points to UTF-8 (RFC 3629); empty when any element is a surrogate or above 0x10FFFF.
std::string utf32ToUtf8(const char32_t* codePoints);
