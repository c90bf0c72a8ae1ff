#pragma once
// Conversions between Config.toml text, its TOML document and the ZelUserConfig record.
#include <istream>
#include <ostream>
#include <string>

#include "foundation/ConfigTomlValue.h"
#include "foundation/ZelUserConfig.h"

// Parses the whole stream as TOML and reads every known key; a missing key or one of another type
// keeps its default. Throws toml::syntax_error for text that is not TOML; passes on stream errors.
ZelUserConfig loadZelUserConfigFromStream(std::istream& in);

// "gpuDecodeMode" when present, else the older boolean "enableGpuDecode", else current.
GpuDecodeMode readGpuDecodeMode(const ZelTomlValue& table, GpuDecodeMode current);
// The mode named by the key's text; anything else (missing, not a text, unknown) is always_show.
ThumbnailTimecodeMode readThumbnailTimecode(ZelTomlValue table, const std::string& key);

// Stores every field into the table under its key. An existing entry keeps its place and comments;
// a missing key is appended without comments. A table that is not a table yet becomes one.
void userConfigToToml(ZelTomlValue& table, const ZelUserConfig& config);

// Writes the table as TOML: comment lines, "key = value" lines in table order, then one empty line.
// Line ends are LF; the file writer turns them into CR LF.
void writeConfigToml(std::ostream& out, const ZelTomlValue& table);
// The same text as a string.
std::string configTomlText(const ZelTomlValue& table);
