#pragma once
// The host settings window: the pop-up with the Settings page that edits Config.toml, the user
// guide and the about page. Every change of a choice or check box is written at once; the window
// reads the file back when it becomes active and writes the controls when it becomes inactive or
// closes; the OK label tells whether the host must be restarted.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "ConfigEditLock.h"
#include "foundation/ConfigFile.h"
#include "foundation/ZelUserConfig.h"
#include "wxUI/cvPopup.h"

class wxRichTextCtrl;
class ZelGpuStatusView;

// Result of one load of Config.toml by the window.
using ConfigLoadOutcome = std::int32_t;
inline constexpr ConfigLoadOutcome kConfigOutcomeRead = 0;      // the file was read
inline constexpr ConfigLoadOutcome kConfigOutcomeReset = 1;     // rewritten with defaults, then readable
inline constexpr ConfigLoadOutcome kConfigOutcomeFailed = 2;    // unreadable even after the rewrite
inline constexpr ConfigLoadOutcome kConfigOutcomeKeptOpen = 3;  // the file does not parse: left as it is
inline constexpr ConfigLoadOutcome kConfigOutcomeUnreadable = 4;  // exists but cannot be read: left as it is

// A check box and the field of the configuration that it edits.
struct ConfigCheckBoxBinding {
    wxCheckBox* checkBox = nullptr;  // not owned
    std::function<bool&(ZelUserConfig&)> field;
};

struct HostPopupTab {
    const char* label;
    bool visible;
};
extern const HostPopupTab hostPopupTabs[4];
extern const char* const importerModeChoices[4];
extern const char* const gpuDecodeModeChoices[3];
wxDECLARE_EVENT(EVT_CONFIG_STATUS, wxCommandEvent);

// Control ids of the Settings page.
enum HostPopupControlId : int {
    kIdOptionsLabel = 10000,
    kIdCacheLabel = 10001,
    kIdDebugLogs = 10002,
    kIdReduceWarnings = 10003,
    kIdGpuDecodeChoice = 10004,
    kIdGpuStatusLabel = 10005,
    kIdGpuStatusTimer = 10006,
    kIdImporterModeChoice = 10007,
    kIdOpenLogsFolder = 10009,
    kIdEditAdvancedSettings = 10010,
    kIdExtensionsLabel = 10011,
    kIdExtensionsField = 10012,
    kIdFormatsList = 10013,
    kIdClearThumbnailCache = 10014,
    kIdClearMediaCache = 10015,
    kIdResetSettings = 10016,
    kIdFormatsLabel = 10019,
};

// Importer mode choice <-> the three flags it stands for. No selection (-1) changes nothing.
void applyImporterMode(int selection, ZelUserConfig& config);
int importerModeOf(const ZelUserConfig& config);

class zelHostPopup : public cvPopup {
public:
    zelHostPopup(wxWindow* parent, const wxString& title, const wxPoint& position, const wxSize& size,
                 zelHostWX* host, long style, int initialTab, std::string startupConfig);
    ~zelHostPopup() override;

    void OnClosing(bool byButtonOrKey, bool accepted) override;
    void OnNewVersionAvailable(int version) override;

    // The file's values (the last ones read while it does not parse) with the page's changes.
    ZelUserConfig ConfigFromControls();
    // Sets in config each setting whose control differs from what the window last read or wrote:
    // the last change of each setting wins, whichever window or editor made the others.
    void ApplyPageChanges(ZelUserConfig& config);
    bool PageChanged();
    void ShowConfig(const ZelUserConfig& config);
    // The configuration read and the outcome of the read.
    std::pair<ZelUserConfig, ConfigLoadOutcome> LoadConfig(bool onActivation);
    // Writes Config.toml and keeps what was written. When the write fails and the file does not
    // already hold these values, the page shows the values of the file again and the result is
    // false: the change was not saved.
    bool WriteConfig(const ZelUserConfig& config);
    // Writes the page's changes into Config.toml as it stands (see WritePageChanges); false when a
    // change was not saved.
    bool SaveConfig(bool replaceUnparsable = false);
    // Merges the page's changes into Config.toml as it stands. A file that does not parse keeps the
    // user's edit (the changes wait) unless replaceUnparsable: then it is kept as Config.toml.bad,
    // replaced and the user told. When the write fails the page shows the file's values again and
    // the result is false.
    bool WritePageChanges(bool replaceUnparsable);
    // Tells the user that a change was not saved, and where it should have gone.
    void ShowSaveFailure();
    void RefreshControlState();
    void InitConfigControls();

    // GPU status (defined with the GPU status view).
    void OnGpuStatusTimer(wxTimerEvent& event);
    void RefreshGpuStatus();
    void UpdateGpuStatusVisibility();
    // Creates the GPU status view on the settings page, stores it and returns it as a window.
    wxWindow* BuildGpuStatusView(wxWindow* page);
    // Creates, binds and starts the GPU status timer.
    void StartGpuStatusTimer();

    // Cache and folder tools (defined with those tools).
    void OnEditAdvancedSettings(wxCommandEvent& event);
    void OnOpenLogsFolder(wxCommandEvent& event);
    void OnClearThumbnailCache(wxCommandEvent& event);
    void OnClearMediaCache(wxCommandEvent& event);

    wxCheckBox* DebugLogsCheckBox() const { return debugLogsCheckBox_; }
    wxChoice* GpuDecodeChoice() const { return gpuDecodeChoice_; }
    const ZelUserConfig& Baseline() const { return baseline_; }

protected:
    void OnSettingChanged(wxCommandEvent& event);
    void OnExtensionsTextChanged(wxCommandEvent& event);
    void OnActivate(wxActivateEvent& event);
    void OnResetSettings(wxCommandEvent& event);
    void OnConfigStatusEvent(wxCommandEvent& event);

    void BuildSettingsPage();
    // The settings windows of this program, for a window becoming active to have the others'
    // typed text saved first (GUI thread only).
    void JoinSettingsWindows();
    void LeaveSettingsWindows();
    // Saves the typed text of the other settings windows of this program that hold the edit lock.
    void SaveOtherWindowsEdits();
    // keepPageChanges: changes not yet written stay on the page over the file's values.
    void RecordOutcome(const ZelUserConfig& config, ConfigLoadOutcome outcome, bool keepPageChanges);
    wxCheckBox* AddConfigCheckBox(int id, const wxString& label, const wxString& tooltip,
                                  std::function<bool&(ZelUserConfig&)> field, wxSizer* sizer);
    wxButton* AddSettingsButton(int id, const wxString& label, const wxString& tooltip, wxSizer* sizer);
    wxStaticText* AddSectionLabel(int id, const wxString& label, wxSizer* sizer, int flags, int border);
    void AddExtensionsLabel(wxSizer* rowSizer);
    void AddExtensionsTextField(wxSizer* rowSizer);

    wxFlexGridSizer* settingsGrid_ = nullptr;
    wxCheckBox* debugLogsCheckBox_ = nullptr;
    wxButton* openLogsButton_ = nullptr;
    wxCheckBox* reduceWarningsCheckBox_ = nullptr;
    wxChoice* gpuDecodeChoice_ = nullptr;
    wxStaticText* gpuStatusLabel_ = nullptr;
    ZelGpuStatusView* gpuStatusView_ = nullptr;
    wxWindow* gpuStatusWindow_ = nullptr;  // the GPU status view as a window
    wxTimer* gpuStatusTimer_ = nullptr;    // owned
    wxChoice* importerModeChoice_ = nullptr;
    wxButton* editAdvancedButton_ = nullptr;
    wxButton* clearThumbnailsButton_ = nullptr;
    wxButton* clearMediaCacheButton_ = nullptr;
    wxButton* resetSettingsButton_ = nullptr;
    wxBoxSizer* extensionsRowSizer_ = nullptr;
    wxStaticText* extensionsLabel_ = nullptr;
    wxRichTextCtrl* formatsList_ = nullptr;
    wxTextCtrl* extensionsField_ = nullptr;
    std::vector<ConfigCheckBoxBinding> bindings_;
    ZelUserConfig baseline_;
    std::vector<ConfigLoadOutcome> pendingOutcomes_;
    std::mutex outcomeLock_;
    ConfigLoadOutcome lastOutcome_ = kConfigOutcomeRead;
    // The configuration last read from or written to Config.toml: the values of the keys the page
    // does not show while the file does not parse.
    ZelUserConfig lastFileConfig_;
    // What the user is told about the Config.toml that the last load could not read.
    std::string unreadableMessage_;
    // What the last load that did not simply read the file did with it, for its message.
    ConfigFileReport loadReport_;
    // Which file could not be written and why, for the save failure message.
    std::string saveProblem_;
    // Held while text typed into the page is not written yet (see ConfigEditLock).
    ConfigEditLock editLock_;
    // The log export under way (GUI thread) and its cancel, set when the window closes.
    bool logExportRunning_ = false;
    std::atomic<bool> logExportCancel_{false};

    wxDECLARE_EVENT_TABLE();
};
