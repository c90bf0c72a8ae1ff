#include "foundation/ConfigFile.h"

#include <fstream>
#include <sstream>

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

}  // namespace

std::string userConfigFileText(const ZelUserConfig& config) {
    ZelTomlValue table = defaultUserConfigTable();
    userConfigToToml(table, config);
    return withCrLf(configTomlText(table));
}

void saveZelUserConfig(const std::filesystem::path& path, const ZelUserConfig& config) {
    try {
        replaceFileContents(path, userConfigFileText(config));
    } catch (...) {
        // Saving has no result: a file that cannot be written stays as it was.
    }
}

void saveZelUserConfig(const std::wstring& path, const ZelUserConfig& config) {
    const std::string utf8 = wstringToUtf8(path);
    if (!utf8.empty()) saveZelUserConfig(std::filesystem::path(utf8), config);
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
    try {
        if (folder.empty()) {
            ZEL_LOG_FN(zlog::error, "loadZelUserConfig", "Failed to get user configuration path");
            if (status) *status = ConfigNoUserFolder;
            return config;
        }
        path = folder / "Config.toml";

        std::ifstream in(path, std::ios::in | std::ios::binary);
        if (!in.is_open()) outcome = ConfigFileMissing;
        try {
            std::istringstream empty;
            config = loadZelUserConfigFromStream(in.is_open() ? static_cast<std::istream&>(in) : empty);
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
    if (!path.empty() && shouldWriteBack(writeBack, outcome)) saveZelUserConfig(path, config);
    if (status) *status = outcome;
    return config;
}
