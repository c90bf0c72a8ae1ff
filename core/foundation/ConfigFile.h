#pragma once
// Loading and saving Config.toml in the user data folder.
#include <filesystem>
#include <functional>
#include <string>

#include "foundation/ZelUserConfig.h"

// Loads Config.toml from the user data folder. Never throws: when the file cannot be used the
// defaults are returned and status says why (ConfigLoadStatus). writeBack (ConfigWriteBack) says
// when the returned record is written back to the file; ConfigWriteBackAlways writes only when that
// changes the file's text, and every write-back reads the file again just before it, with no other
// writer in between (ConfigFolderLock). A file that exists but does not parse is
// kept as Config.toml.bad before the defaults replace it, and left as it is when that copy cannot
// be made. A file that exists but cannot be read (ConfigUnreadable) is never written: the defaults
// are used for this load and the file stays as it is. status may be null.
ZelUserConfig loadZelUserConfig(int writeBack, ConfigLoadStatus* status);
// The same for the Config.toml of a given folder; an empty folder means there is no user data folder.
ZelUserConfig loadZelUserConfigFromFolder(const std::filesystem::path& folder, int writeBack,
                                          ConfigLoadStatus* status);

// What the latest load of Config.toml on this thread did with the file, for messages that name it.
struct ConfigFileReport {
    std::string path;        // Config.toml; empty without a user data folder
    bool written = false;    // the file was written
    std::string keptAs;      // where a file that did not parse was kept before it was replaced
    // What went wrong, as a phrase that follows the path: "cannot be read (Permission denied)",
    // "does not parse", "could not be written (No space left on device)"; empty when nothing did.
    std::string problem;
    std::string error;       // the parser's or the reader's own message, when it had one
};
const ConfigFileReport& lastConfigFileReport() noexcept;

// One change of the settings, made against Config.toml as it stands.
struct ConfigUpdate {
    ConfigLoadStatus status = ConfigLoaded;  // of the file as found
    bool saved = false;                      // the file holds config now
    ZelUserConfig config;                    // what the file holds (or would hold, when not saved)
    ConfigFileReport report;
};
// Reads Config.toml as it stands, applies edit to its values and writes the result when that changes
// the file, with no other writer of the file in between (ConfigFolderLock). A missing file, and one
// that does not parse, take fallback's values before edit. One that does not parse is left as it is
// unless replaceUnusable, and then kept as Config.toml.bad first (left as it is when that copy cannot
// be made). A file that cannot be read is never written.
ConfigUpdate updateZelUserConfig(const std::function<void(ZelUserConfig&)>& edit, const ZelUserConfig& fallback,
                                 bool replaceUnusable);
ConfigUpdate updateZelUserConfigInFolder(const std::filesystem::path& folder,
                                         const std::function<void(ZelUserConfig&)>& edit,
                                         const ZelUserConfig& fallback, bool replaceUnusable);

// Writes the complete file (every key with its comment lines, in file order) with the record's
// values. The file is replaced whole, so a concurrent reader never sees a partial file. When the
// file cannot be written it stays as it was and the result is false.
bool saveZelUserConfig(const std::filesystem::path& path, const ZelUserConfig& config);
// The same for a wide (UTF-16) path text.
bool saveZelUserConfig(const std::wstring& path, const ZelUserConfig& config);

// The complete Config.toml text of a record, with CR LF line ends.
std::string userConfigFileText(const ZelUserConfig& config);
