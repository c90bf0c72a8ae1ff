#include "HostSettingsPopup.h"

#include <memory>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/socket.h>
#include <wx/stdpaths.h>

#include "AboutPicture.h"
#include "AssertionHandler.h"
#include "DesktopLog.h"
#include "PopupRequest.h"
#include "TextConversionSetup.h"
#include "Utils/TextConversions.h"
#include "foundation/Logger.h"
#include "zelHostPopup.h"

int hostSettingsPopupHandler(void*, PopupArgs& args) {
    const int hostKind = requestIntMember(args.options, "host");
    const int tab = requestIntMember(args.options, "tab");
    const std::string startupConfig = requestStringMember(args.options, "startupConfig");
    // "plugin" is part of the request but has no use here.

    auto host = std::make_shared<zelHostWX>();
    host->hostKind = hostKind;
    host->credits = {CreditEntry{"wxWidgets", "wxwidgets.org", "https://www.wxwidgets.org/"}};
    host->InitProductInfo();
    host->InitHostKind();

    InitializeLogger(DesktopLogHostVersion{0, 0, 0});

    host->productPicture = kAboutPicture;
    host->productPictureSize = kAboutPictureSize;
    return runHostSettingsWindow(*host, tab, startupConfig);
}

namespace {

// Starts the GUI library once; false when no display can be used.
bool startGuiLibrary() {
    if (wxTheApp) return true;
    installQuietGuiDiagnostics();
    // The GUI library starts GTK itself: it first tells GTK to keep the process locale, then checks
    // for a display and fails to start without one. Nothing may start GTK before it, or GTK warns
    // that the locale call came too late.
    // The pop-up application is the program's application. Named here, where the GUI starts, and not
    // by a static initialiser: a program that merely links the window base (a test starting
    // wxWidgets without a display) keeps wxWidgets' own.
    if (!wxApp::GetInitializerFunction()) wxApp::SetInitializerFunction(createPopupApp);
    int argc = 0;
    if (!wxEntryStart(argc, static_cast<wxChar**>(nullptr))) {
        ZEL_LOG_ERROR("Failed to start wxWidgets (no display?)");
        return false;
    }
    if (!wxTheApp || !wxTheApp->CallOnInit()) {
        ZEL_LOG_ERROR("Failed to initialise the wxWidgets application");
        return false;
    }
    // The program keeps the "C" locale; its narrow text is UTF-8 all the same.
    preferUtf8TextConversion();
    wxTheApp->SetAppName("Zelkor");
    wxTheApp->SetVendorName("Corvantis");
    wxStandardPaths::Get().UseAppInfo(wxStandardPaths::AppInfo_VendorName);
    installQuietGuiDiagnostics();
    return true;
}

}  // namespace

int runHostSettingsWindow(zelHostWX& host, int tab, const std::string& startupConfig) {
    if (!startGuiLibrary()) {
        shutdownWxApp();
        std::fprintf(stderr, "Failed to start the window system\n");
        std::fflush(stderr);
        return kPopupExitCancel;
    }
    wxSocketBase::Initialize();
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxTheApp->SetExitOnFrameDelete(false);

    host.themeColours[4] = ThemeColour{24, 131, 215};
    host.themeColours[9] = ThemeColour{0, 85, 152};
    host.windowTitle = host.productName + L" " + host.versionText + L" for Adobe CC";

    auto* window = new zelHostPopup(nullptr, wxString::FromUTF8(wstringToUtf8(host.windowTitle)),
                                    wxPoint(0, 0), wxDefaultSize, &host,
                                    wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER, tab, startupConfig);
    window->Move(32, 32);
    window->Show();
    const int code = window->ShowModal();
    ZEL_LOG_INFO("Settings window closed with {}", code);
    window->Destroy();
    if (wxTheApp) shutdownWxApp();
    return code;
}

bool shutdownWxApp() {
    if (wxTheApp) {
        wxLogNull quiet;
        wxTheApp->OnExit();
        wxEntryCleanup();
    }
    return true;
}
