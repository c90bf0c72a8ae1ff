#pragma once
// How deeply a TOML text nests, measured on the text before it is parsed. The TOML parser descends
// once per level of arrays, inline tables and key parts, so a text nested thousands of levels deep
// (a few kilobytes) would exhaust the stack of whichever thread reads it.
#include <cstddef>
#include <string_view>

// The deepest nesting Config.toml may have; deeper text is refused as malformed. Real settings
// files nest one or two levels.
inline constexpr std::size_t kTomlNestingLimit = 32;

struct TomlNestingScan {
    std::size_t depth = 0;  // the deepest level found, or the first one above the limit
    std::size_t line = 0;   // 1-based line where that level is reached
};

// Scans the text without parsing it, skipping strings and comments. Every table header and key
// counts one level per key part, every array and inline table one more. The count is never below
// the depth of the parsed document (it may be above it for text that does not parse). The scan
// stops at the first point deeper than limit.
TomlNestingScan scanTomlNesting(std::string_view text, std::size_t limit = kTomlNestingLimit);
