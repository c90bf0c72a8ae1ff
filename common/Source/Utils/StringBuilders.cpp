/*
 * Copies and joins strings and code-point byte lists. The helpers differ in how they treat an
 * embedded NUL: concatStrings and appendCodePoint keep it, while appendCStr and the functions that
 * pass through cutAtNul stop there. makeCodePoint converts through ansiToUtf8, and the comparison
 * and backslash helpers build on it.
 */
#include "Utils/StringBuilders.h"

#include <cstring>

#include "Utils/TextConversions.h"

std::string cutAtNul(std::string text) {
    // c_str() is always terminated, so strlen is at most size() and the resize can only shorten
    // the text.
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::string bytesToString(const CodePointBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string makeString(const char* text, std::int64_t length) {
    if (text == nullptr) return {};
    // Any negative length counts as -1; an explicit length copies embedded NULs too.
    if (length < 0) return std::string(text);
    return std::string(text, static_cast<std::size_t>(length));
}

void assignString(std::string& destination, const std::string& source) { destination = source; }

void assignFromWide(std::string& destination, const wchar_t* wide) { destination = wideToUtf8(wide); }

void appendCStr(std::string& destination, const std::string& source) { destination.append(source.c_str()); }

void appendCodePoint(std::string& destination, const CodePointBytes& bytes) {
    destination.append(bytes.begin(), bytes.end());
}

void appendBytes(CodePointBytes& destination, const std::string& source) {
    destination.insert(destination.end(), source.begin(), source.end());
}

std::string concatStrings(const std::string& a, const std::string& b) { return a + b; }

std::string concatCString(const std::string& a, const char* b) { return b == nullptr ? a : a + b; }

std::string concatStringsCStr(const std::string& a, const std::string& b) { return cutAtNul(a + b); }

std::string concatWithBytes(const std::string& a, const CodePointBytes& bytes) {
    std::string result = a;
    appendCodePoint(result, bytes);
    return cutAtNul(std::move(result));
}

CodePointBytes makeCodePoint(char c) {
    const char text[2] = {c, '\0'};
    // A char of 0x80 or above is ill-formed on its own, so it yields the three bytes of U+FFFD.
    const std::string utf8 = ansiToUtf8(text);
    return CodePointBytes(utf8.begin(), utf8.end());
}

bool codePointDiffers(const CodePointBytes& bytes, char c) { return bytes != makeCodePoint(c); }

CodePointBytes backslashCodePoint() { return makeCodePoint('\\'); }
