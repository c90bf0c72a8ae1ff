// The settings window's cache and folder buttons.
#include <wx/checkbox.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "MediaCacheCleaner.h"
#include "TelemetrySnapshot.h"
#include "ThumbnailCacheClear.h"
#include "Utils/CommonAppInfo.h"
#include "Utils/FileOperations.h"
#include "Utils/UserDataFolders.h"
#include "foundation/ConfigFile.h"
#include "foundation/Logger.h"
#include "platform/KnownFolders.h"
#include "wxUI/OpenerWatchUi.h"
#include "wxUI/WorkWhileAnswering.h"
#include "wxUI/cvZipLogs.h"
#include "zelHostPopup.h"

namespace {

void showToolMessage(const std::string& text) { wxMessageBox(wxString::FromUTF8(text), "Message", wxOK | wxCENTRE); }

constexpr const char* debugLogsNotActiveYet =
    "WARNING - Debug logs are not activated yet, they only activate when you click the OK button\n\nTo get all "
    "information available: \n1. click the OK button\n2. reproduce your issue\n3. click the 'Open Logs Folder' "
    "button again";
constexpr const char* debugLogsNotActive =
    "WARNING - Debug logs are not activated, some information might be missing\n\nTo get all information "
    "available:\n1. click 'Write debug logs'\n2. click OK\n3. reproduce your issue\n4. click the 'Open Logs Folder' "
    "button again";

// Why the user data folder is not there: unknown, or it could not be created.
std::string missingUserDataFolderText() {
    const std::optional<std::string> roaming = platformUserRoamingFolder();
    if (!roaming)
        return "the user data folder is unknown (neither XDG_DATA_HOME nor HOME names an absolute folder)";
    const std::filesystem::path folder = std::filesystem::path(*roaming) / "Corvantis" / "Zelkor";
    return "the user data folder " + folder.string() + " could not be created";
}

// What the user reads when no zip was made. Without a user data folder there are no logs to pack
// and no desktop log to look into, so the message names the folder that is missing.
std::string logExportFailureMessage(bool logsFolderFound) {
    if (logsFolderFound) return "Failed to export the logs. Check the Zelkor Desktop log for details.";
    if (const std::filesystem::path home = getAppDataFolder(""); !home.empty())
        return "Failed to export the logs: the folder " + (home / "Logs").string() + " could not be created.";
    return "Failed to export the logs: " + missingUserDataFolderText() + ".";
}

}  // namespace

void zelHostPopup::OnEditAdvancedSettings(wxCommandEvent&) {
    const std::filesystem::path path = getConfigFilePath();
    if (path.empty()) {
        showToolMessage("Failed to find Config.toml");
        return;
    }
    ShowingFolder showing = startShowInExplorer(path.string());
    tellIfOpenerFails(std::move(showing.watch), [folder = showing.folder, path](const std::string& problem) {
        ZEL_LOG_WARN("The folder of Config.toml could not be opened: {}: {}", folder, problem);
        showToolMessage("Could not open the folder that holds Config.toml: " + folder + " (" + problem +
                    "). Open this folder in your file manager, or open " + path.string() + " in a text editor.");
    });
}

void zelHostPopup::OnOpenLogsFolder(wxCommandEvent&) {
    if (logExportRunning_) return;
    ConfigLoadStatus status{};
    const ZelUserConfig config = loadZelUserConfig(0, &status);
    if (!config.debugLogs)
        showToolMessage(debugLogsCheckBox_ && debugLogsCheckBox_->GetValue() ? debugLogsNotActiveYet : debugLogsNotActive);

    const std::filesystem::path logs = getAppDataFolder("Logs");
    CommonAppInfo info = commonAppInfo();
    info.productName = "Zelkor";
    info.userDataSubFolderName = "Zelkor";
    info.settingsFileName = "Config.toml";
    info.logsSubFolderName = "Logs";
    setCommonAppInfo(info);

    const std::string staging = logs.empty() ? std::string() : (logs / "Frame Telemetry").string();
    const std::filesystem::path telemetryFolder = config.debugLogs ? getAppDataFolder("Telemetry") : std::filesystem::path();
    const std::string telemetry = telemetryFolder.empty() ? std::string() : telemetryFolder.string();

    // The zip is written on a thread of its own while the window answers; closing the window
    // cancels it, and the partial zip is removed.
    logExportRunning_ = true;
    logExportCancel_ = false;
    if (openLogsButton_) openLogsButton_->Disable();
    LogExportResult result;
    {
        wxBusyCursor busy;
        runWhileAnswering([&] {
            removeSupportFrameTelemetryBundleSnapshot(staging);
            if (config.debugLogs) createSupportFrameTelemetryBundleSnapshot(telemetry, staging);
            result = exportZipLogs(&logExportCancel_);
            removeSupportFrameTelemetryBundleSnapshot(staging);
        });
    }
    logExportRunning_ = false;
    if (openLogsButton_) openLogsButton_->Enable();
    if (result.cancelled || logExportCancel_) return;  // the window is closing: nothing more to show

    const std::string& zip = result.zipPath;
    if (!zip.empty()) {
        ShowingFolder showing = startShowInExplorer(zip);
        tellIfOpenerFails(std::move(showing.watch), [folder = showing.folder, zip](const std::string& problem) {
            ZEL_LOG_WARN("The folder of the logs zip could not be opened: {}: {}", folder, problem);
            showToolMessage("The logs were collected into " + zip + ", but its folder could not be opened (" + problem +
                        "). Open " + folder + " in your file manager to find it.");
        });
    } else if (!result.unwritable.empty()) {
        showToolMessage("Failed to export the logs: " + result.unwritable + " could not be written (" + result.problem +
                    "). Nothing was kept; free some space on its disk and try again.");
    } else {
        // An export that failed is said so, never passed over as if a zip had been made.
        showToolMessage(logExportFailureMessage(!logs.empty()));
    }
}

void zelHostPopup::OnClearThumbnailCache(wxCommandEvent&) {
    const ThumbnailCacheLocation location = locateThumbnailCache();
    showToolMessage(thumbnailCacheClearMessage(clearThumbnailCache(location), location));
}

void zelHostPopup::OnClearMediaCache(wxCommandEvent&) {
    // The host's cache folders are named in the registry file of the user data folder: without
    // that folder they cannot be found, and nothing was cleared.
    const std::filesystem::path registryFile = hostRegistryFilePath();
    if (registryFile.empty()) {
        const std::string problem = missingUserDataFolderText();
        ZEL_LOG_WARN("Media cache not cleared: {}", problem);
        showToolMessage("Failed to clear the Premiere Pro cache: " + problem + ".");
        return;
    }
    try {
        showToolMessage(mediaCacheClearMessage(clearHostMediaCache(registryFile), registryFile));
    } catch (const std::exception& e) {
        ZEL_LOG_WARN("Media cache not cleared: {}", e.what());
        showToolMessage(std::string("Failed to clear the Premiere Pro cache: ") + e.what() + ".");
    }
}
