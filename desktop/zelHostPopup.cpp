// The host settings window: tabs, the Settings page and its controls.
#include "zelHostPopup.h"

#include <sstream>

#include <wx/richtext/richtextctrl.h>
#include <wx/tooltip.h>
#include <wx/webview.h>

#include "foundation/ConfigFile.h"
#include "foundation/ConfigToml.h"
#include "wxUI/PopupButtonColours.h"

// The constructor copies these four entries by index into tabs_. The first one is hidden, so its
// label is blank.
const HostPopupTab hostPopupTabs[4] = {
    {"   ", false}, {"Settings", true}, {"User Guide", true}, {"About Zelkor", true}};

// The position of each text is the mode number that applyImporterMode switches on and
// importerModeOf returns, so reordering the texts means changing both functions.
const char* const importerModeChoices[4] = {
    "Force Zelkor to override all Adobe importers",
    "Use Zelkor for new formats, codecs and as a fallback (Default)",
    "Use Zelkor for new formats and as a fallback",
    "Disable Zelkor Importer",
};

// The GPU status code treats index 2, the last entry, as decoding switched off.
const char* const gpuDecodeModeChoices[3] = {"GPU for recommended media", "GPU decode when available", "GPU disabled"};

// Defines the event that the header declares; the constructor binds it to OnConfigStatusEvent.
wxDEFINE_EVENT(EVT_CONFIG_STATUS, wxCommandEvent);

// The table is empty because handlers are attached with Bind, but the class declares an event
// table and so needs this definition.
wxBEGIN_EVENT_TABLE(zelHostPopup, cvPopup)
wxEND_EVENT_TABLE()

namespace {

constexpr const char kBugReportGuideAddress[] = "https://zelkor.example/Zelkor/Bug_Report";

// Explains the modes in the order of importerModeChoices and repeats their wording, so a changed
// choice text has to be changed here too.
constexpr const char kImporterModeTooltip[] =
    "    Force Zelkor to override all Adobe importers :\n"
    "Ensures that Zelkor is used for ALL formats it supports. This may improve (or degrade) files performance and "
    "behavior. To enable this option for a single file only without enabling this option, you can also append the "
    ".zelkor extension to the filename (ex: rename somefile.mov to somefile.mov.zelkor).\n\n"
    "    Use Zelkor for new formats, codecs and as a fallback (Default) :\n"
    "Same as below but additionally, Zelkor will import files with codecs that are not supported by default like : "
    "AV1, FFV1, VP9, HAP, Canopus, HEVC video codecs and Vorbis, AC3 and Opus audio codecs.\n\n"
    "    Use Zelkor for new formats and as a fallback :\n"
    "Zelkor will be enabled and add support for new formats (MKV, WEBM, etc). Additionally, it will be used as "
    "fallback for files that are supported by default when they fail to import (MOV, MP4, etc) for various "
    "reasons.\n\n"
    "      Disable Zelkor Importer :\n"
    "This option will completely disable Zelkor. A yellow message will still be shown at startup to remind you it "
    "is disabled.";

constexpr const char kExtensionsTooltip[] =
    "If you want Zelkor to import files that are already supported by Adobe but do not work well (bad "
    "performance, bugs), then add the extensions to this list, separated by commas. Be careful when changing "
    "Formats settings mid-way through a project - it could (among other things) change the duration of your "
    "clips!";

constexpr const char kGpuDecodeTooltip[] =
    "Recommended uses GPU decoding only for media covered by the beta correctness and performance allowlist. GPU "
    "decode when available tries any compatible GPU decoder and may be slower than software for some media. "
    "Reopen media or restart Adobe applications after changing this option.";

// The measured width of this text decides whether BuildSettingsPage makes the list one or two
// lines high, so a longer list can change the layout.
constexpr const char kSupportedFormatsLine[] =
    "Zelkor supports: 360, 3gp, aac, ac3, aiff, apng, avi, bik, dts, flac, flv, gif, zelkor, mjpeg, mka, mkv, mov, "
    "mp3, mp4, mpg, mxf, ogg, ogv, opus, ts, vob, wav, webm, wma, wmv";

// Converts explicitly from UTF-8, since building a wxString from a plain char pointer would use
// the current locale's encoding.
wxString utf8(const char* text) { return wxString::FromUTF8(text); }

}  // namespace

// Modes 0 and 3 set only the flags that decide them and leave the others as they were. Going from
// mode 2 to mode 3, for example, keeps disableAutomaticOverride true beside disable, and
// importerModeOf still answers 3 because it tests disable first.
void applyImporterMode(int selection, ZelUserConfig& config) {
    switch (selection) {
        case 0: config.disable = false; config.overrideAdobe = true; break;
        case 1: config.disable = config.overrideAdobe = config.disableAutomaticOverride = false; break;
        case 2:
            config.disable = config.overrideAdobe = false;
            config.disableAutomaticOverride = true;
            break;
        case 3: config.disable = true; break;
        default: break;
    }
}

// The order of the tests settles combinations of flags: disable beats overrideAdobe, which beats
// disableAutomaticOverride. With overrideAdobe and disableAutomaticOverride both true the result
// is 0; with all three false it is the default, 1.
int importerModeOf(const ZelUserConfig& config) {
    if (config.disable) return 3;
    if (config.overrideAdobe) return 0;
    if (config.disableAutomaticOverride) return 2;
    return 1;
}

// Builds the window in dependent steps: BuildContent before the pages go into the sizer, the
// settings controls before InitConfigControls, and the baseline configuration before the controls
// are initialised. The GPU status comes last because it needs the GPU choice and the view made by
// BuildSettingsPage.
zelHostPopup::zelHostPopup(wxWindow* parent, const wxString& title, const wxPoint& position, const wxSize& size,
                           zelHostWX* host, long style, int initialTab, std::string startupConfig)
    : cvPopup(parent, title, position, size, host, style) {
    SetInitialTab(initialTab);
    // PopupTab takes the visibility first and the label second, the reverse of HostPopupTab.
    for (std::size_t i = 0; i < 4; ++i) tabs_[i] = PopupTab{hostPopupTabs[i].visible, hostPopupTabs[i].label};

    BuildContent();

    // page0_ and page1_ are used without a check and must exist once BuildContent returns, while
    // the web view and the about page may be absent and are then left out.
    contentSizer_->Add(page0_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 0);
    contentSizer_->Add(page1_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 0);
    if (webView_) contentSizer_->Add(webView_, 1, wxEXPAND | wxLEFT | wxRIGHT, -15);
    if (aboutPageWindow_) contentSizer_->Add(aboutPageWindow_, 1, wxEXPAND | wxTOP, 8);

    BuildSettingsPage();
    cancelButton_->Hide();

    // The configuration the host runs with; a text that does not parse falls back to the file.
    bool baselineSet = false;
    if (!startupConfig.empty()) {
        // Any exception from parsing is swallowed and leaves baselineSet false, so a bad startup
        // text cannot stop the window from opening.
        try {
            std::istringstream in(startupConfig);
            baseline_ = loadZelUserConfigFromStream(in);
            baselineSet = true;
        } catch (...) {
        }
    }
    if (!baselineSet) baseline_ = loadZelUserConfig(ConfigWriteBackNever, nullptr);

    Bind(EVT_CONFIG_STATUS, &zelHostPopup::OnConfigStatusEvent, this);
    JoinSettingsWindows();
    InitConfigControls();

    // These handlers are attached after InitConfigControls, so a text event raised while the
    // extensions field is being filled does not reach OnExtensionsTextChanged as if the user had
    // typed. The check boxes and the GPU choice were already bound in BuildSettingsPage.
    Bind(wxEVT_BUTTON, &zelHostPopup::OnResetSettings, this, kIdResetSettings);
    Bind(wxEVT_BUTTON, &zelHostPopup::OnOpenLogsFolder, this, kIdOpenLogsFolder);
    Bind(wxEVT_BUTTON, &zelHostPopup::OnEditAdvancedSettings, this, kIdEditAdvancedSettings);
    Bind(wxEVT_BUTTON, &zelHostPopup::OnClearThumbnailCache, this, kIdClearThumbnailCache);
    Bind(wxEVT_BUTTON, &zelHostPopup::OnClearMediaCache, this, kIdClearMediaCache);
    Bind(wxEVT_CHOICE, &zelHostPopup::OnSettingChanged, this, kIdImporterModeChoice);
    Bind(wxEVT_TEXT, &zelHostPopup::OnExtensionsTextChanged, this, kIdExtensionsField);
    Bind(wxEVT_ACTIVATE, &zelHostPopup::OnActivate, this);

    // Keeps tooltips up for 30 seconds, since the importer mode text runs to several paragraphs.
    // The setting applies to the tooltips of the whole program, not just this window.
    wxToolTip::SetAutoPop(30000);

    FinishLayout();

    // The first refresh is made directly, so the status does not wait a second for the timer's
    // first tick. Visibility is settled before the layouts, which then work with the final set of
    // shown controls.
    StartGpuStatusTimer();
    UpdateGpuStatusVisibility();
    page1_->Layout();
    Layout();
    RefreshGpuStatus();
}

// Leaves the group of settings windows first, then ends the timer. A wxTimer is not a child
// window, so the toolkit does not delete it, and a tick must not reach a window that is being
// destroyed.
zelHostPopup::~zelHostPopup() {
    LeaveSettingsWindows();
    if (gpuStatusTimer_) {
        gpuStatusTimer_->Stop();
        delete gpuStatusTimer_;
        gpuStatusTimer_ = nullptr;
    }
}

// The label is a child of page1_, which destroys it with the page; the returned pointer is for
// callers that later show or hide it.
wxStaticText* zelHostPopup::AddSectionLabel(int id, const wxString& label, wxSizer* sizer, int flags, int border) {
    auto* text = new wxStaticText(page1_, id, label, wxDefaultPosition, wxDefaultSize, 0);
    text->SetBackgroundColour(ThemeColour(0));
    text->SetForegroundColour(ThemeColour(1));
    BindChildMouseEvents(text);
    sizer->Add(text, 0, flags, border);
    return text;
}

// The field function returns a reference to one bool of whichever configuration it is given, so a
// single binding serves both reading and writing that setting. The box starts unchecked here; its
// value is not taken from a configuration in this method.
wxCheckBox* zelHostPopup::AddConfigCheckBox(int id, const wxString& label, const wxString& tooltip,
                                            std::function<bool&(ZelUserConfig&)> field, wxSizer* sizer) {
    auto* box = new wxCheckBox(page1_, id, label, wxDefaultPosition, wxDefaultSize, 0);
    box->SetBackgroundColour(ThemeColour(0));
    box->SetForegroundColour(ThemeColour(1));
    box->SetToolTip(tooltip);
    BindChildMouseEvents(box);
    sizer->Add(box, 0, wxALIGN_CENTER_VERTICAL | wxALL, 4);
    // Command events travel up from the page to this window, where the id picks out the box, so
    // each id must be unique in the window.
    Bind(wxEVT_CHECKBOX, &zelHostPopup::OnSettingChanged, this, id);
    bindings_.push_back(ConfigCheckBoxBinding{box, std::move(field)});
    return box;
}

// Does not connect a click handler: the constructor binds each button by its id, and a new button
// needs its own Bind there.
wxButton* zelHostPopup::AddSettingsButton(int id, const wxString& label, const wxString& tooltip, wxSizer* sizer) {
    auto* button = new wxButton(page1_, id, label, wxDefaultPosition, wxDefaultSize, 0);
    BindChildMouseEvents(button);
    BindButtonHover(button);
    button->SetToolTip(tooltip);
    wxSizerItem* item = sizer->Add(button, 1, wxALL, 4);
    // The minimum is set on the sizer item rather than the button, so the sizer reserves at least
    // 240 by 24 pixels and may stretch the width.
    item->SetMinSize(240, 24);
    return button;
}

void zelHostPopup::AddExtensionsLabel(wxSizer* rowSizer) {
    extensionsLabel_ = new wxStaticText(page1_, kIdExtensionsLabel, "Override extensions:");
    extensionsLabel_->SetBackgroundColour(ThemeColour(0));
    extensionsLabel_->SetForegroundColour(ThemeColour(1));
    extensionsLabel_->SetToolTip(kExtensionsTooltip);
    // The space stays reserved while the label is hidden, so hiding it does not shift the rest of
    // the page.
    rowSizer->Add(extensionsLabel_, 0, wxALL | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 4);
}

void zelHostPopup::AddExtensionsTextField(wxSizer* rowSizer) {
    extensionsField_ = new wxTextCtrl(page1_, kIdExtensionsField, "", wxDefaultPosition, wxDefaultSize, 0);
    extensionsField_->SetWindowStyle(wxBORDER_NONE);
    extensionsField_->SetHint("mov, mp4, ...");
    extensionsField_->SetBackgroundColour(ThemeColour(8));
    extensionsField_->SetForegroundColour(ThemeColour(1));
    wxFont font = extensionsField_->GetFont();
    const wxSize pixels = font.GetPixelSize();
    // Enlarges the font by a tenth, rounded to whole pixels: a height of 16 becomes 17.6 and then
    // 18. A width of 0, which lets the system choose, stays 0.
    font.SetPixelSize(wxSize(static_cast<int>(std::lround(pixels.GetWidth() * 1.1)),
                             static_cast<int>(std::lround(pixels.GetHeight() * 1.1))));
    extensionsField_->SetFont(font);
    // A minimum width of 0 with proportion 1 lets the field take whatever the label leaves of the
    // row.
    extensionsField_->SetMinSize(wxSize(0, 24));
    extensionsField_->SetToolTip(kExtensionsTooltip);
    BindChildMouseEvents(extensionsField_);
    rowSizer->Add(extensionsField_, 1, wxALL | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 4);
}

// The outer grid has two columns, the section label on the left and its controls on the right, and
// fills them strictly in the order of the Add calls. Each section must therefore add exactly two
// items, or everything after it moves to the wrong column. Only the right column grows with the
// window.
void zelHostPopup::BuildSettingsPage() {
    settingsGrid_ = new wxFlexGridSizer(2, 16, 16);
    settingsGrid_->AddGrowableCol(1, 1);
    page1_->SetSizer(settingsGrid_);

    // Two empty cells make up a first row without height, so the grid's row gap separates the
    // first section from the top.
    settingsGrid_->Add(0, 0);
    settingsGrid_->Add(0, 0);

    // Formats
    AddSectionLabel(kIdFormatsLabel, "Formats", settingsGrid_, 0, 0);
    auto* formats = new wxFlexGridSizer(1, 0, 0);
    formats->SetMinSize(1000, -1);
    settingsGrid_->Add(formats, 1, wxEXPAND);
    auto* modeAndExtensions = new wxFlexGridSizer(1, 0, 16);
    formats->Add(modeAndExtensions);

    wxArrayString modeItems;
    for (const char* item : importerModeChoices) modeItems.Add(utf8(item));
    importerModeChoice_ = new wxChoice(page1_, kIdImporterModeChoice, wxDefaultPosition, wxDefaultSize, modeItems, 0);
    importerModeChoice_->SetToolTip(kImporterModeTooltip);
    modeAndExtensions->Add(importerModeChoice_, 1, wxEXPAND | wxALL, 4);

    extensionsRowSizer_ = new wxBoxSizer(wxHORIZONTAL);
    extensionsRowSizer_->SetMinSize(584, -1);
    AddExtensionsLabel(extensionsRowSizer_);
    AddExtensionsTextField(extensionsRowSizer_);
    modeAndExtensions->Add(extensionsRowSizer_);

    formatsList_ = new wxRichTextCtrl(page1_, kIdFormatsList, "\n\n\n", wxDefaultPosition, wxDefaultSize,
                                      wxRE_READONLY | wxRE_MULTILINE | wxTE_NO_VSCROLL | wxTE_AUTO_URL |
                                          wxBORDER_NONE);
    // The rich text's own default font is larger than the page's and would wrap the line.
    formatsList_->SetFont(page1_->GetFont());
    ApplyThemeColours(formatsList_);
    // Set after ApplyThemeColours so that this background is the one that stays; it is the colour
    // used for the section labels, so the list looks like plain text.
    formatsList_->SetBackgroundColour(ThemeColour(0));
    formatsList_->EnableVerticalScrollbar(false);
    const int fontHeight = formatsList_->GetFont().GetPixelSize().GetHeight();
    // One line's height; a second one where this platform's font is too wide for 1000 pixels.
    const int lines = formatsList_->GetTextExtent(utf8(kSupportedFormatsLine)).GetWidth() > 960 ? 2 : 1;
    // Allows one and a half font heights for each line: a 16 pixel font gives 24 pixels for one
    // line and 48 for two. The division comes before the multiplication by lines, so 13 pixels
    // gives 19 and then 38. The width limit of 960 above leaves 40 pixels spare within the 1000
    // pixel minimum.
    formatsList_->SetSize(-1, fontHeight * 15 / 10 * lines);
    formatsList_->SetMinSize(wxSize(1000, formatsList_->GetSize().GetHeight()));
    formatsList_->SetMargins(0, 0);
    formatsList_->SetToolTip(kExtensionsTooltip);
    // Removes the placeholder line breaks the control was created with. The basic style is set
    // before the text is written, and freezing holds back repainting until both are done.
    formatsList_->Clear();
    formatsList_->Freeze();
    wxRichTextAttr basic;
    basic.SetTextColour(ThemeColour(1));
    basic.SetFont(page1_->GetFont());
    formatsList_->SetBasicStyle(basic);
    formatsList_->WriteText(utf8(kSupportedFormatsLine));
    formatsList_->Thaw();
    formats->Add(formatsList_, 1, wxEXPAND | wxALL, 4);

    // Options
    AddSectionLabel(kIdOptionsLabel, "Options", settingsGrid_, wxTOP, 4);
    auto* options = new wxFlexGridSizer(2, 0, 16);
    settingsGrid_->Add(options, 1, wxEXPAND);
    // An empty first row whose 320 pixel spacer sets the least width of the left column. Further
    // down, empty cells fill the right column beside controls that stand alone, so that the later
    // pairs stay together.
    options->Add(320, 0);
    options->Add(0, 0);
    wxArrayString gpuItems;
    for (const char* item : gpuDecodeModeChoices) gpuItems.Add(utf8(item));
    gpuDecodeChoice_ = new wxChoice(page1_, kIdGpuDecodeChoice, wxDefaultPosition, wxDefaultSize, gpuItems, 0);
    gpuDecodeChoice_->SetToolTip(kGpuDecodeTooltip);
    BindChildMouseEvents(gpuDecodeChoice_);
    Bind(wxEVT_CHOICE, &zelHostPopup::OnSettingChanged, this, kIdGpuDecodeChoice);
    options->Add(gpuDecodeChoice_, 0, wxEXPAND | wxALL, 4);
    options->Add(0, 0);
    // The lambda is how this box reaches its setting; AddConfigCheckBox stores it with the box in
    // bindings_.
    reduceWarningsCheckBox_ = AddConfigCheckBox(
        kIdReduceWarnings, "Hide unnecessary warnings",
        "Avoid showing unnecessary warnings, like the \"Frame not found\" yellow message.",
        [](ZelUserConfig& c) -> bool& { return c.reduceWarnings; }, options);
    options->Add(0, 0);
    debugLogsCheckBox_ = AddConfigCheckBox(
        kIdDebugLogs, "Write debug logs",
        "Debug logs provide additional detailed information for troubleshooting. Enabling this option may "
        "negatively impact performance.",
        [](ZelUserConfig& c) -> bool& { return c.debugLogs; }, options);
    openLogsButton_ = AddSettingsButton(
        kIdOpenLogsFolder, "Open Logs folder",
        wxString("Open the Zelkor logs folder. Also collects Zelkor logs, Adobe logs and crash dumps into a zip file "
                 "that you may send to Corvantis for troubleshooting. More info on our website : ") +
            kBugReportGuideAddress,
        options);
    editAdvancedButton_ = AddSettingsButton(
        kIdEditAdvancedSettings, "Edit Advanced Settings Config.toml",
        "Open folder where Config.toml is stored. In Config.toml you'll find advanced options for power users and "
        "for troubleshooting.",
        options);
    resetSettingsButton_ = AddSettingsButton(
        kIdResetSettings, "Reset Settings to Default",
        "Reset all Zelkor settings back to the default (including the ones in Config.toml).", options);

    // GPU Status
    gpuStatusLabel_ =
        AddSectionLabel(kIdGpuStatusLabel, "GPU Status", settingsGrid_, wxTOP | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 4);
    auto* status = new wxFlexGridSizer(1, 0, 0);
    status->AddGrowableCol(0, 1);
    settingsGrid_->Add(status, 1, wxEXPAND);
    // The inner sizer has already been added, so the outer row is complete even if there is no
    // view. The call also stores the view in the members that the refresh and visibility methods
    // use.
    if (wxWindow* view = BuildGpuStatusView(page1_))
        status->Add(view, 1, wxEXPAND | wxALL | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 4);

    // Cache
    AddSectionLabel(kIdCacheLabel, "Cache", settingsGrid_, wxTOP, 4);
    auto* cache = new wxFlexGridSizer(2, 0, 16);
    settingsGrid_->Add(cache, 1, wxEXPAND);
    // The same 320 pixels as in the Options grid, so that the right-hand buttons of both sections
    // start at a matching column.
    cache->Add(320, 0);
    cache->Add(0, 0);
    clearThumbnailsButton_ = AddSettingsButton(
        kIdClearThumbnailCache, "Clear PrPro Thumbnails cache",
        "Clear the Zelkor thumbnail cache for Premiere Pro to recover some disk space.", cache);
    clearMediaCacheButton_ = AddSettingsButton(
        kIdClearMediaCache, "Clear Premiere Pro cache",
        "Clear the Premiere Pro cache to recover some disk space and force audio to conform again.", cache);

    // A closing row of two small spacers leaves room below the Cache buttons and again fills both
    // columns.
    settingsGrid_->Add(8, 8);
    settingsGrid_->Add(8, 8);
}

// Ignores both arguments: the page is saved however the window is closed, whether or not the user
// accepted.
void zelHostPopup::OnClosing(bool, bool) {
    // A log export still running ends now; its handler returns once it has.
    logExportCancel_ = true;
    // GTK sends no deactivation before a modal OK ends the window: write the controls here too,
    // so that the last change (the extension list included) reaches Config.toml.
    // A file that does not parse is replaced now (kept as Config.toml.bad), so that no change is lost.
    if (!SaveConfig(true)) ShowSaveFailure();
    // Released only after the save attempt, so the lock still covers typed text while it is being
    // written, and released even when the save failed.
    editLock_.release();
}
