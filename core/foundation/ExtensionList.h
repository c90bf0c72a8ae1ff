#pragma once
// The override-extension list and its one-line text form in Config.toml ("mov, mkv").
#include <string>
#include <vector>

// Every non-empty entry joined with ", "; empty for an empty list or one of only empty entries.
std::string joinExtensionList(std::vector<std::string> list);
// Splits at each ",", normalises every entry and drops the empty ones; order and duplicates kept.
std::vector<std::string> splitExtensionList(std::string text);
// Trims, drops one leading ".", trims again and lower-cases.
void normalizeExtension(std::string& text);
// Removes leading and trailing bytes for which isspace is true.
void trimWhitespace(std::string& text);
