#pragma once
// Code-point helpers over UTF-8 text held in byte strings. Every walk starts at byte 0, takes the
// sequence length from the lead byte alone and stops at a NUL byte, at an invalid lead byte and at
// a sequence that would run past the end of the text.
#include <cstdint>
#include <string>
#include <vector>

// The UTF-8 bytes of one code point (or of any short byte sequence).
using CodePointBytes = std::vector<char>;

// Sequence length announced by a lead byte: 1 to 4; 0 for NUL and for an invalid lead byte
// (0x80-0xBF, 0xF8-0xFF). Overlong leads such as 0xC0 count as ordinary 2-byte leads.
int utf8SequenceLength(unsigned char lead);

// Number of code points; 0 for the whole text when a sequence runs past its end.
std::int64_t utf8Length(const std::string& text);

// Byte offset of code point n; 0 when there is no code point n (the end included).
std::uint64_t utf8ByteOffset(const std::string& text, std::uint64_t n);

// The bytes of code point n; empty when there is none or its sequence is cut off at the end.
CodePointBytes utf8CodePointAt(const std::string& text, std::int64_t n);

// Code points [start, start + count); count -1 (or any count that wraps) runs to the end.
std::string utf8Substr(const std::string& text, std::uint64_t start, std::uint64_t count);

// Code-point index of the first (last) occurrence of the needle, or -1. A match inside a
// multi-byte sequence is no match. An empty needle gives 0 (first) on a non-empty text, -1 (last).
std::int64_t utf8Find(const std::string& text, const std::string& needle);
std::int64_t utf8FindLast(const std::string& text, const std::string& needle);

// Replaces, one code point at a time, the code point where the needle is found by the
// replacement, searching again from the start after every replacement.
void utf8ReplaceAll(std::string& text, const CodePointBytes& needle, const CodePointBytes& replacement);

// Lower-cases every code point with ICU's simple mapping. Invalid bytes become U+FFFD and the text
// after an embedded NUL is dropped; a failed conversion leaves the text empty.
void utf8ToLower(std::string& text);

// Removes every code point whose bytes equal the given ones (walking by the scan rule).
void utf8RemoveAll(std::string& text, const CodePointBytes& codePoint);

// Removes every byte that is not printable ASCII (0x20-0x7E in the C locale).
void keepPrintable(std::string& text);
