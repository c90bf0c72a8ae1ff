#pragma once
// The GUI library converts narrow text and file names with the process locale's code set. The
// program keeps the "C" locale, whose code set is ASCII, so every text outside ASCII would convert
// to nothing; this program's narrow text is UTF-8 throughout.

// When the locale's code set is not UTF-8: switches only the character-type category to "C.UTF-8"
// (numbers and dates keep the "C" rules) and makes UTF-8 the GUI library's default conversions
// (wxConvCurrent, wxConvFileName). Call once at start, before any other thread runs.
void preferUtf8TextConversion();
