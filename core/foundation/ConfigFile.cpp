#include "foundation/ConfigFile.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>

#include "Utils/TextConversions.h"
#include "Utils/UserDataFolders.h"
#include "foundation/ConfigToml.h"
#include "foundation/FileReplace.h"
#include "foundation/Logger.h"
#include "foundation/OptionDescriptions.h"

namespace {

// Config.toml is written with CR LF line ends, as on the platform the file format comes from, so
// that one file can be shared with and edited on that platform unchanged.
std::string withCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

bool shouldWriteBack(int writeBack, ConfigLoadStatus status) {
    return writeBack == ConfigWriteBackAlways || (writeBack == ConfigWriteBackOnFailure && status != ConfigLoaded);
}

// The file exists but its content cannot be used.
bool fileUnusable(ConfigLoadStatus status) { return status == ConfigMalformed || status == ConfigReadFailed; }

// Before a file that could not be used is replaced by the defaults, its bytes are kept beside it as
// Config.toml.bad (replacing an earlier copy), so that nothing the user wrote is lost. False when
// there is nothing to keep (it could not be read) or the copy cannot be written: then the file
// stays as it is.
bool keepUnusableFile(const std::filesystem::path& path, const std::optional<std::string>& bytes) {
    if (!bytes) return false;
    std::filesystem::path copy = path;
    copy += ".bad";
    if (!replaceFileContents(copy, *bytes)) {
        ZEL_LOG_FN(zlog::error, "loadZelUserConfig",
                   "Config.toml was not reset to the defaults: its copy {} could not be written", copy.string());
        return false;
    }
    ZEL_LOG_FN(zlog::warning, "loadZelUserConfig", "Config.toml was reset to the defaults; the file was kept as {}",
               copy.string());
    return true;
}

std::string readWholeStream(std::istream& in) {
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opens Config.toml for reading. Not open with an empty reason: there is no such file. Not open with
// a reason: the file exists but cannot be opened (no permission, say), which the system's text says.
std::ifstream openConfigFile(const std::filesystem::path& path, std::string& reason) {
    errno = 0;
    std::ifstream in(path, std::ios::in | std::ios::binary);
    const int openError = errno;
    if (in.is_open()) return in;
    std::error_code statusError;
    const auto status = std::filesystem::status(path, statusError);
    if (status.type() == std::filesystem::file_type::not_found) return in;
    const int error = openError != 0 ? openError : (statusError ? statusError.value() : EIO);
    reason = std::generic_category().message(error);
    return in;
}

}  // namespace

std::string userConfigFileText(const ZelUserConfig& config) {
    ZelTomlValue table = defaultUserConfigTable();
    userConfigToToml(table, config);
    return withCrLf(configTomlText(table));
}

bool saveZelUserConfig(const std::filesystem::path& path, const ZelUserConfig& config) {
    try {
        return replaceFileContents(path, userConfigFileText(config));
    } catch (...) {
        return false;  // a file that cannot be written stays as it was
    }
}

bool saveZelUserConfig(const std::wstring& path, const ZelUserConfig& config) {
    const std::string utf8 = wstringToUtf8(path);
    return !utf8.empty() && saveZelUserConfig(std::filesystem::path(utf8), config);
}

ZelUserConfig loadZelUserConfig(int writeBack, ConfigLoadStatus* status) {
    std::filesystem::path folder;
    try {
        folder = getAppDataFolder("");
    } catch (...) {
    }
    return loadZelUserConfigFromFolder(folder, writeBack, status);
}

ZelUserConfig loadZelUserConfigFromFolder(const std::filesystem::path& folder, int writeBack,
                                          ConfigLoadStatus* status) {
    ConfigLoadStatus outcome = ConfigLoaded;
    ZelUserConfig config;
    std::filesystem::path path;
    std::optional<std::string> fileBytes;  // the file as read, when it could be read
    try {
        if (folder.empty()) {
            ZEL_LOG_FN(zlog::error, "loadZelUserConfig", "Failed to get user configuration path");
            if (status) *status = ConfigNoUserFolder;
            return config;
        }
        path = folder / "Config.toml";

        std::string unreadable;
        std::ifstream in = openConfigFile(path, unreadable);
        if (!unreadable.empty()) {
            // Left exactly as it is: another account's settings, or a file the user can still fix.
            ZEL_LOG_FN(zlog::error, "loadZelUserConfig",
                       "Config.toml cannot be read: {} ({}); it is left as it is and the defaults are used",
                       path.string(), unreadable);
            recordUnreadableConfigFile({path.string(), unreadable});
            if (status) *status = ConfigUnreadable;
            return config;
        }
        if (!in.is_open()) outcome = ConfigFileMissing;
        try {
            if (in.is_open()) fileBytes = readWholeStream(in);
            std::istringstream text(fileBytes.value_or(std::string()));
            config = loadZelUserConfigFromStream(text);
        } catch (const toml::syntax_error& e) {
            ZEL_LOG_FN(zlog::error, "loadZelUserConfig", "{}", e.what());
            outcome = ConfigMalformed;
        } catch (const std::exception& e) {
            ZEL_LOG_FN(zlog::error, "loadZelUserConfig", "{}", e.what());
            outcome = ConfigReadFailed;
        }
    } catch (...) {
        outcome = ConfigReadFailed;
    }
    if (outcome != ConfigLoaded) config = ZelUserConfig{};
    if (!path.empty() && shouldWriteBack(writeBack, outcome) &&
        (!fileUnusable(outcome) || keepUnusableFile(path, fileBytes)))
        saveZelUserConfig(path, config);
    if (status) *status = outcome;
    return config;
}
