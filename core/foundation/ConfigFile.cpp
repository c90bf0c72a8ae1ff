#include "foundation/ConfigFile.h"

#include <cerrno>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>

#include "Utils/TextConversions.h"
#include "Utils/UserDataFolders.h"
#include "foundation/ConfigFolderLock.h"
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

// The file exists but its content cannot be used.
bool fileUnusable(ConfigLoadStatus status) { return status == ConfigMalformed || status == ConfigReadFailed; }

ConfigFileReport& threadReport() noexcept {
    thread_local ConfigFileReport report;
    return report;
}

std::string systemText(int error) { return std::generic_category().message(error != 0 ? error : EIO); }

// Before a file that could not be used is replaced, its bytes are kept beside it as Config.toml.bad
// (replacing an earlier copy), so that nothing the user wrote is lost. False when there is nothing
// to keep (it could not be read) or the copy cannot be written: then the file stays as it is.
// replacement names what takes the file's place in the log lines.
bool keepUnusableFile(const std::filesystem::path& path, const std::optional<std::string>& bytes,
                      ConfigFileReport& report, const char* replacement = "the defaults") {
    if (!bytes) return false;
    std::filesystem::path copy = path;
    copy += ".bad";
    errno = 0;
    if (!replaceFileContents(copy, *bytes)) {
        const int error = errno;
        report.problem = "does not parse, and its copy " + copy.string() + " could not be written (" +
                         systemText(error) + ")";
        ZEL_LOG_FN(zlog::error, "loadZelUserConfig", "Config.toml was not reset to {}: its copy {} could not be written",
                   replacement, copy.string());
        return false;
    }
    ZEL_LOG_FN(zlog::warning, "loadZelUserConfig", "Config.toml was reset to {}; the file was kept as {}", replacement,
               copy.string());
    report.keptAs = copy.string();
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

// One reading of Config.toml as it stands, before anything is logged or written.
struct ConfigFileRead {
    ConfigLoadStatus status = ConfigLoaded;
    ZelUserConfig config;                  // the defaults unless the status is ConfigLoaded
    std::optional<std::string> bytes;      // the file as read, when it could be read
    std::string error;                     // the parser's or the reader's message
    std::string reason;                    // why it could not be read, in the system's words
};

ConfigFileRead readConfigFile(const std::filesystem::path& path) {
    ConfigFileRead read;
    try {
        std::ifstream in = openConfigFile(path, read.reason);
        if (!read.reason.empty()) {
            read.status = ConfigUnreadable;
            return read;
        }
        if (!in.is_open()) read.status = ConfigFileMissing;
        try {
            errno = 0;
            if (in.is_open()) read.bytes = readWholeStream(in);
            std::istringstream text(read.bytes.value_or(std::string()));
            read.config = loadZelUserConfigFromStream(text);
        } catch (const toml::syntax_error& e) {
            read.error = e.what();
            read.status = ConfigMalformed;
        } catch (const std::exception& e) {
            read.error = e.what();
            read.reason = read.bytes ? std::string() : systemText(errno);
            read.status = ConfigReadFailed;
        }
    } catch (...) {
        read.status = ConfigReadFailed;
    }
    if (read.status != ConfigLoaded) read.config = ZelUserConfig{};
    return read;
}

void logRead(const std::filesystem::path& path, const ConfigFileRead& read) {
    if (read.status == ConfigUnreadable)
        ZEL_LOG_FN(zlog::error, "loadZelUserConfig",
                   "Config.toml cannot be read: {} ({}); it is left as it is and the defaults are used", path.string(),
                   read.reason);
    else if (fileUnusable(read.status) && !read.error.empty())
        ZEL_LOG_FN(zlog::error, "loadZelUserConfig", "{}", read.error);
}

// Whether this load writes the file: with ConfigWriteBackAlways only when its text would change, so
// that a file that is already complete keeps its bytes, inode and time. A file that cannot be read
// is never written.
bool writesBack(int writeBack, const ConfigFileRead& read) {
    if (read.status == ConfigUnreadable) return false;
    if (writeBack == ConfigWriteBackOnFailure) return read.status != ConfigLoaded;
    if (writeBack != ConfigWriteBackAlways) return false;
    return read.status != ConfigLoaded || !read.bytes || *read.bytes != userConfigFileText(read.config);
}

// The report's phrase for a file that this load could not read or use, unless a step said more.
void describeProblem(const ConfigFileRead& read, ConfigFileReport& report) {
    report.error = read.error;
    if (!report.problem.empty()) return;
    if (!read.reason.empty())
        report.problem = "cannot be read (" + read.reason + ")";
    else if (fileUnusable(read.status))
        report.problem = "does not parse";
}

// Writes the record over the file; the report says whether it was written and, when not, why.
bool writeConfig(const std::filesystem::path& path, const ZelUserConfig& config, ConfigFileReport& report) {
    errno = 0;
    if (saveZelUserConfig(path, config)) {
        report.written = true;
        return true;
    }
    const std::string reason = systemText(errno);
    report.problem = "could not be written (" + reason + ")";
    ZEL_LOG_FN(zlog::error, "loadZelUserConfig", "Config.toml could not be written: {} ({})", path.string(), reason);
    return false;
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
    ConfigFileReport& report = threadReport();
    report = ConfigFileReport{};
    if (folder.empty()) {
        ZEL_LOG_FN(zlog::error, "loadZelUserConfig", "Failed to get user configuration path");
        if (status) *status = ConfigNoUserFolder;
        return ZelUserConfig{};
    }
    const std::filesystem::path path = folder / "Config.toml";
    report.path = path.string();
    ConfigFileRead read = readConfigFile(path);
    if (!writesBack(writeBack, read)) {
        logRead(path, read);
    } else {
        // Written against the file as it stands now, not as it was read a moment ago: another
        // writer (the settings window) may have replaced it since.
        ConfigFolderLock lock(folder);
        read = readConfigFile(path);
        logRead(path, read);
        if (writesBack(writeBack, read) && (!fileUnusable(read.status) || keepUnusableFile(path, read.bytes, report)))
            writeConfig(path, read.config, report);
    }
    describeProblem(read, report);
    if (read.status == ConfigUnreadable) recordUnreadableConfigFile({path.string(), read.reason});
    if (status) *status = read.status;
    return read.config;
}

const ConfigFileReport& lastConfigFileReport() noexcept { return threadReport(); }

ConfigUpdate updateZelUserConfig(const std::function<void(ZelUserConfig&)>& edit, const ZelUserConfig& fallback,
                                 bool replaceUnusable) {
    std::filesystem::path folder;
    try {
        folder = getAppDataFolder("");
    } catch (...) {
    }
    return updateZelUserConfigInFolder(folder, edit, fallback, replaceUnusable);
}

ConfigUpdate updateZelUserConfigInFolder(const std::filesystem::path& folder,
                                         const std::function<void(ZelUserConfig&)>& edit,
                                         const ZelUserConfig& fallback, bool replaceUnusable) {
    ConfigUpdate update;
    if (folder.empty()) {
        update.status = ConfigNoUserFolder;
        update.config = fallback;
        edit(update.config);
        return update;
    }
    const std::filesystem::path path = folder / "Config.toml";
    update.report.path = path.string();
    ConfigFolderLock lock(folder);
    const ConfigFileRead read = readConfigFile(path);
    logRead(path, read);
    update.status = read.status;
    update.config = read.status == ConfigLoaded ? read.config : fallback;
    edit(update.config);
    describeProblem(read, update.report);
    if (read.status == ConfigUnreadable) return update;
    if (read.status == ConfigLoaded && update.config == read.config) {
        update.saved = true;  // the file holds these values already: its text stays as the user left it
        return update;
    }
    if (fileUnusable(read.status) && (!replaceUnusable || !keepUnusableFile(path, read.bytes, update.report,
                                                                            "the values of the settings window")))
        return update;
    update.report.problem.clear();
    update.saved = writeConfig(path, update.config, update.report);
    return update;
}
