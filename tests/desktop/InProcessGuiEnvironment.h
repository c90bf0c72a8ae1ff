#pragma once
// One private X server and one started GUI library for a whole test program that drives the
// desktop's windows in its own process; register it with ::testing::AddGlobalTestEnvironment.
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include "DesktopTestSupport.h"
#include "HostSettingsPopup.h"
#include "wxUI/cvPopup.h"

namespace desktoptest {

class InProcessGuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        server = std::make_unique<XvfbServer>();
        ASSERT_TRUE(server->ok());
        ::setenv("DISPLAY", server->display().c_str(), 1);
        wxApp::SetInitializerFunction(createPopupApp);
        int argc = 0;
        ASSERT_TRUE(wxEntryStart(argc, static_cast<wxChar**>(nullptr)));
        ASSERT_TRUE(wxTheApp->CallOnInit());
    }
    void TearDown() override {
        shutdownWxApp();
        server.reset();
    }
    std::unique_ptr<XvfbServer> server;
};

}  // namespace desktoptest
