#pragma once
// Loading and saving Config.toml in the user data folder.
#include <filesystem>
#include <string>

#include "foundation/ZelUserConfig.h"

// Loads Config.toml from the user data folder. Never throws: when the file cannot be used the
// defaults are returned and status says why (ConfigLoadStatus). writeBack (ConfigWriteBack) says
// when the returned record is written back to the file. A file that exists but does not parse is
// kept as Config.toml.bad before the defaults replace it, and left as it is when that copy cannot
// be made. A file that exists but cannot be read (ConfigUnreadable) is never written: the defaults
// are used for this load and the file stays as it is. status may be null.
ZelUserConfig loadZelUserConfig(int writeBack, ConfigLoadStatus* status);
// The same for the Config.toml of a given folder; an empty folder means there is no user data folder.
ZelUserConfig loadZelUserConfigFromFolder(const std::filesystem::path& folder, int writeBack,
                                          ConfigLoadStatus* status);

// Writes the complete file (every key with its comment lines, in file order) with the record's
// values. The file is replaced whole, so a concurrent reader never sees a partial file. When the
// file cannot be written it stays as it was and the result is false.
bool saveZelUserConfig(const std::filesystem::path& path, const ZelUserConfig& config);
// The same for a wide (UTF-16) path text.
bool saveZelUserConfig(const std::wstring& path, const ZelUserConfig& config);

// The complete Config.toml text of a record, with CR LF line ends.
std::string userConfigFileText(const ZelUserConfig& config);
