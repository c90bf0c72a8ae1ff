// The host settings window and Config.toml: reading the controls, showing a configuration,
// loading with its outcome and the once-only reports, saving, and the OK label.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include <wx/app.h>
#include <wx/msgdlg.h>

#include "Utils/UserDataFolders.h"
#include "platform/KnownFolders.h"
#include "foundation/ConfigFile.h"
#include "foundation/ExtensionList.h"
#include "foundation/Logger.h"
#include "zelHostPopup.h"

namespace {

// How long a window becoming active waits for the window just left to save its typed text: that
// save follows at once, unless the other program is stopped or hangs.
constexpr auto kLoadWaitForTypedText = std::chrono::milliseconds(3000);
// How long typing waits for a window that is loading at that moment.
constexpr auto kTypingWaitForLoad = std::chrono::milliseconds(1000);

std::vector<zelHostPopup*>& settingsWindows() {
    static std::vector<zelHostPopup*> windows;
    return windows;
}

// The file exists but its content cannot be used (not TOML, or a read error).
bool fileUnusable(ConfigLoadStatus status) { return status == ConfigMalformed || status == ConfigReadFailed; }

// Writes the file when there is a user data folder (never a file in the working folder); false
// when there is none or the file could not be written.
bool writeConfigFile(const ZelUserConfig& config) {
    const std::filesystem::path path = getConfigFilePath();
    return !path.empty() && saveZelUserConfig(path, config);
}

void showMessage(const std::string& text) {
    wxMessageBox(wxString::FromUTF8(text), "Message", wxOK | wxCENTRE, nullptr);
}

// A message with the particulars (which file, what happened) as its second part.
void showMessage(const std::string& text, const std::string& details) {
    if (details.empty()) return showMessage(text);
    wxMessageDialog box(nullptr, wxString::FromUTF8(text), "Message", wxOK | wxCENTRE);
    box.SetExtendedMessage(wxString::FromUTF8(details));
    // The toolkit leaves a box with a second part untitled; it is titled like the others.
    if (wxTheApp) box.SetTitle(wxTheApp->GetAppDisplayName());
    box.ShowModal();
}

// Why there is no user data folder for Config.toml: the folder that cannot be made and the system's reason.
std::string userDataFolderProblem() {
    const std::optional<std::string> base = platformUserRoamingFolder();
    if (!base) return "There is no user data folder: neither XDG_DATA_HOME nor HOME is an absolute path.";
    const std::filesystem::path folder = std::filesystem::path(*base) / "Corvantis" / "Zelkor";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!error && !std::filesystem::is_directory(folder, error)) error = std::make_error_code(std::errc::not_a_directory);
    return "The folder for Config.toml, " + folder.string() + ", cannot be used (" +
           (error ? error.message() : std::string("reason unknown")) + ").";
}

// The particulars of a load, for the message that reports its outcome.
std::string loadDetails(const ConfigFileReport& report) {
    if (report.path.empty()) return userDataFolderProblem();
    if (!report.keptAs.empty()) return report.path + " did not parse; what it held is kept as " + report.keptAs + ".";
    if (!report.problem.empty()) return report.path + " " + report.problem + ".";
    if (report.written) return report.path + " was missing and has been created with the default values.";
    return {};
}

// The page cannot show the file's values, and nothing it shows may be written over the file.
bool settingsLocked(ConfigLoadOutcome outcome) {
    return outcome == kConfigOutcomeFailed || outcome == kConfigOutcomeUnreadable;
}

std::string unreadableFileMessage(const UnreadableConfigFile& file) {
    return "Config.toml cannot be read: " + file.path + " (" + file.reason +
           "). It was left as it is: the settings shown are the default values, and nothing is saved. Make the "
           "file readable for your user account, or click \"Reset Settings to Default\" to replace it with the "
           "default values.";
}

}  // namespace

ZelUserConfig zelHostPopup::ConfigFromControls() {
    ConfigLoadStatus status = ConfigLoaded;
    ZelUserConfig config = loadZelUserConfig(ConfigWriteBackNever, &status);
    // While the file does not parse (the user may be editing it), the keys the page does not show
    // keep the values last read from it rather than the defaults.
    if (fileUnusable(status)) config = lastFileConfig_;
    ApplyPageChanges(config);
    return config;
}

void zelHostPopup::ApplyPageChanges(ZelUserConfig& config) {
    ZelUserConfig base = lastFileConfig_;
    // UTF-8 rather than the locale's narrow conversion, so that no entry is lost.
    std::vector<std::string> extensions = splitExtensionList(extensionsField_->GetValue().utf8_string());
    if (extensions != base.overrideExtensions) config.overrideExtensions = std::move(extensions);
    for (ConfigCheckBoxBinding& binding : bindings_) {
        const bool value = binding.checkBox->GetValue();
        if (value != binding.field(base)) binding.field(config) = value;
    }
    const int gpuSelection = gpuDecodeChoice_->GetSelection();
    if (gpuSelection >= 0 && static_cast<GpuDecodeMode>(gpuSelection) != base.gpuDecodeMode)
        config.gpuDecodeMode = static_cast<GpuDecodeMode>(gpuSelection);
    // The importer mode is one setting, though it stands for three flags.
    const int modeSelection = importerModeChoice_->GetSelection();
    if (modeSelection >= 0 && modeSelection != importerModeOf(base)) applyImporterMode(modeSelection, config);
}

bool zelHostPopup::PageChanged() {
    ZelUserConfig changed = lastFileConfig_;
    ApplyPageChanges(changed);
    return !(changed == lastFileConfig_);
}

void zelHostPopup::ShowConfig(const ZelUserConfig& config) {
    ZelUserConfig copy = config;
    for (ConfigCheckBoxBinding& binding : bindings_) binding.checkBox->SetValue(binding.field(copy));
    extensionsField_->SetValue(wxString::FromUTF8(joinExtensionList(config.overrideExtensions)));
    importerModeChoice_->SetSelection(importerModeOf(config));
    gpuDecodeChoice_->SetSelection(static_cast<int>(config.gpuDecodeMode));

    ConfigLoadOutcome last;
    {
        std::lock_guard lock(outcomeLock_);
        last = lastOutcome_;
    }
    const bool enable = !settingsLocked(last);
    for (wxWindow* control : std::initializer_list<wxWindow*>{debugLogsCheckBox_, reduceWarningsCheckBox_,
                                                               gpuDecodeChoice_, importerModeChoice_, extensionsField_})
        control->Enable(enable);

    UpdateGpuStatusVisibility();
    RefreshControlState();
}

std::pair<ZelUserConfig, ConfigLoadOutcome> zelHostPopup::LoadConfig(bool onActivation) {
    ConfigLoadStatus status = ConfigLoaded;
    if (onActivation) {
        // A file that exists but does not parse is left as it is: the user may be in the middle of
        // editing it, and rewriting it with defaults would lose their settings.
        ZelUserConfig config = loadZelUserConfig(ConfigWriteBackNever, &status);
        if (status == ConfigLoaded) return {std::move(config), kConfigOutcomeRead};
        if (fileUnusable(status)) return {lastFileConfig_, kConfigOutcomeKeptOpen};
        if (status == ConfigUnreadable) return {std::move(config), kConfigOutcomeUnreadable};
    }
    ZelUserConfig config = loadZelUserConfig(ConfigWriteBackOnFailure, &status);
    if (status == ConfigLoaded) return {std::move(config), kConfigOutcomeRead};
    // The loader never writes over a file it cannot read.
    if (status == ConfigUnreadable) return {std::move(config), kConfigOutcomeUnreadable};
    loadReport_ = lastConfigFileReport();
    ConfigLoadStatus second = ConfigLoaded;
    loadZelUserConfig(ConfigWriteBackNever, &second);
    return {std::move(config), second != ConfigLoaded ? kConfigOutcomeFailed : kConfigOutcomeReset};
}

void zelHostPopup::RecordOutcome(const ZelUserConfig& config, ConfigLoadOutcome outcome, bool keepPageChanges) {
    if (outcome == kConfigOutcomeKeptOpen) {
        // The controls keep their values and the file its content; nothing to show.
        ZEL_LOG_WARN("Config.toml does not parse; left as it is, the settings window keeps its values");
        return;
    }
    if (outcome == kConfigOutcomeUnreadable) unreadableMessage_ = unreadableFileMessage(lastUnreadableConfigFile());
    {
        std::lock_guard lock(outcomeLock_);
        if (outcome == kConfigOutcomeRead) {
            lastOutcome_ = kConfigOutcomeRead;
        } else if (!(settingsLocked(outcome) && lastOutcome_ == outcome)) {
            // A file that stays unreadable (or missing its folder) is reported once, not at every activation.
            lastOutcome_ = outcome;
            pendingOutcomes_.push_back(outcome);
        }
    }
    // Changes the page could not write yet (the file did not parse when the window was left) stay
    // on the page over what the file now holds.
    ZelUserConfig shown = config;
    if (keepPageChanges && outcome == kConfigOutcomeRead) ApplyPageChanges(shown);
    lastFileConfig_ = config;
    ShowConfig(shown);
    wxCommandEvent status(EVT_CONFIG_STATUS, GetId());
    status.SetEventObject(this);
    wxPostEvent(GetEventHandler(), status);
}

void zelHostPopup::InitConfigControls() {
    auto [config, outcome] = LoadConfig(false);
    RecordOutcome(config, outcome, false);
}

void zelHostPopup::OnConfigStatusEvent(wxCommandEvent&) {
    std::vector<ConfigLoadOutcome> outcomes;
    {
        std::lock_guard lock(outcomeLock_);
        outcomes.swap(pendingOutcomes_);
    }
    for (ConfigLoadOutcome outcome : outcomes) {
        if (outcome == kConfigOutcomeFailed) showMessage("Failed to open Config.toml.", loadDetails(loadReport_));
        else if (outcome == kConfigOutcomeUnreadable) showMessage(unreadableMessage_);
        else if (outcome == kConfigOutcomeReset)
            showMessage("There was an error opening Config.toml, all settings were reset back to default.",
                        loadDetails(loadReport_));
    }
}

void zelHostPopup::RefreshControlState() {
    const ZelUserConfig config = ConfigFromControls();
    const bool overrideAll = importerModeChoice_->GetSelection() == 0;
    extensionsLabel_->Show(!overrideAll);
    extensionsField_->Show(!overrideAll);
    if (!overrideAll) Layout();

    ConfigLoadOutcome last;
    {
        std::lock_guard lock(outcomeLock_);
        last = lastOutcome_;
    }
    const char* label = settingsLocked(last) ? "OK (Failed to load Config.toml)"
                        : config == baseline_        ? "OK"
                                                     : "OK (Please Restart Adobe Programs!)";
    if (okButton_->GetLabel() != label) okButton_->SetLabel(label);
}

void zelHostPopup::ShowSaveFailure() {
    const std::filesystem::path path = getConfigFilePath();
    showMessage(path.empty() ? "Failed to save the settings: the user data folder is unknown or cannot be created."
                             : "Failed to save the settings: " + path.string() + " could not be written.",
                saveProblem_);
}

bool zelHostPopup::WriteConfig(const ZelUserConfig& config) {
    errno = 0;
    if (writeConfigFile(config)) {
        lastFileConfig_ = config;
        return true;
    }
    const int error = errno != 0 ? errno : EIO;
    const std::filesystem::path path = getConfigFilePath();
    saveProblem_ = path.empty() ? userDataFolderProblem()
                                : path.string() + " could not be written (" + std::generic_category().message(error) +
                                      ").";
    // What stands instead: the values read from the file (the defaults when there is none), or,
    // while it does not parse, the values the page had.
    ConfigLoadStatus status = ConfigLoaded;
    const ZelUserConfig onFile = loadZelUserConfig(ConfigWriteBackNever, &status);
    if (!fileUnusable(status)) lastFileConfig_ = onFile;
    // A write of the values that stand anyway loses nothing; so a page showing them is never
    // reported again, however often it is left.
    if (lastFileConfig_ == config) return true;
    ZEL_LOG_ERROR("Config.toml could not be written; the settings window shows the values of the file again");
    ShowConfig(lastFileConfig_);
    return false;
}

bool zelHostPopup::WritePageChanges(bool replaceUnparsable) {
    if (!PageChanged()) return true;
    const ConfigUpdate update =
        updateZelUserConfig([this](ZelUserConfig& config) { ApplyPageChanges(config); }, lastFileConfig_,
                            replaceUnparsable);
    if (update.saved) {
        // The page now shows the file as written, other windows' changes included.
        lastFileConfig_ = update.config;
        ShowConfig(update.config);
        if (!update.report.keptAs.empty()) {
            ZEL_LOG_WARN("Config.toml did not parse; kept as {} and replaced by the settings window's values",
                         update.report.keptAs);
            showMessage("Config.toml did not parse, so the settings of this window were written in its place.",
                        "What it held is kept as " + update.report.keptAs + ". The parser said: " +
                            update.report.error);
        }
        return true;
    }
    if (fileUnusable(update.status) && !replaceUnparsable) {
        // The user's unfinished edit stays, and so do the page's changes: written once it parses.
        ZEL_LOG_WARN("Config.toml does not parse; not rewritten when the settings window is left");
        return true;
    }
    saveProblem_ = update.report.path.empty() ? userDataFolderProblem()
                                              : update.report.path + " " + update.report.problem + ".";
    ZEL_LOG_ERROR("Config.toml could not be written: {}; the settings window shows the values of the file again",
                  saveProblem_);
    ShowConfig(lastFileConfig_);
    return false;
}

bool zelHostPopup::SaveConfig(bool replaceUnparsable) {
    if (IsBeingDeleted()) return true;
    const bool saved = WritePageChanges(replaceUnparsable);
    RefreshControlState();
    return saved;
}

void zelHostPopup::OnSettingChanged(wxCommandEvent&) {
    // A change that could not be saved is undone on the page before the user is told.
    const bool saved = WritePageChanges(true);
    RefreshControlState();
    UpdateGpuStatusVisibility();
    RefreshGpuStatus();
    if (!saved) ShowSaveFailure();
}

void zelHostPopup::OnExtensionsTextChanged(wxCommandEvent&) {
    RefreshControlState();
    // Typed text not written yet: a window activated meanwhile waits for this one's save.
    if (editLock_.held() || !IsActive() || !PageChanged()) return;
    if (editLock_.acquire(kTypingWaitForLoad))
        ZEL_LOG_INFO("Settings window: holds the edit lock of Config.toml until its typed text is saved");
    else
        ZEL_LOG_WARN("Settings window: the edit lock of Config.toml was not taken; typing goes on without it");
}

void zelHostPopup::JoinSettingsWindows() { settingsWindows().push_back(this); }

void zelHostPopup::LeaveSettingsWindows() {
    std::vector<zelHostPopup*>& windows = settingsWindows();
    windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
}

void zelHostPopup::SaveOtherWindowsEdits() {
    for (zelHostPopup* other : settingsWindows()) {
        if (other == this || !other->editLock_.held()) continue;
        if (!other->SaveConfig()) other->CallAfter(&zelHostPopup::ShowSaveFailure);
        other->editLock_.release();
    }
}

void zelHostPopup::OnActivate(wxActivateEvent& event) {
    if (!IsBeingDeleted()) {
        if (event.GetActive()) {
            // Every save of the window just left comes before this load: that of a window of this
            // program is made now, that of another program is waited for.
            SaveOtherWindowsEdits();
            std::pair<ZelUserConfig, ConfigLoadOutcome> loaded;
            {
                ConfigEditLock othersSaved;
                const auto waitingForOthers = [] {
                    ZEL_LOG_INFO("Settings window: waiting for another window to save its typed text");
                };
                if (!editLock_.held() && !othersSaved.acquire(kLoadWaitForTypedText, waitingForOthers))
                    ZEL_LOG_WARN("Settings window: another window kept its typed text past the wait; loading anyway");
                loaded = LoadConfig(true);
            }
            RecordOutcome(loaded.first, loaded.second, true);
        } else {
            const bool saved = SaveConfig();
            editLock_.release();
            // Told once this handler has returned, as the load messages are.
            if (!saved) CallAfter(&zelHostPopup::ShowSaveFailure);
        }
    }
    event.Skip();
}

void zelHostPopup::OnResetSettings(wxCommandEvent&) {
    const ZelUserConfig defaults;
    if (!WriteConfig(defaults)) {
        ShowSaveFailure();
        return;
    }
    {
        // A file that could not be read has just been replaced by one that can: the page edits it again.
        std::lock_guard lock(outcomeLock_);
        if (lastOutcome_ == kConfigOutcomeUnreadable) lastOutcome_ = kConfigOutcomeRead;
    }
    ShowConfig(defaults);
}
