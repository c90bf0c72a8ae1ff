// End to end: the host asks the importer for its settings (imGetPrefs8 through the real plug-in
// module), the importer's pop-up client starts the real desktop program beside the core library,
// the window opens on a private X server, OK is clicked, and the selector returns once the
// program has answered; what the window wrote is Config.toml afterwards.
#include <atomic>
#include <cstdlib>

#include <gtest/gtest.h>

#include "DesktopTestSupport.h"
#include "host/SimHost.h"

namespace desktoptest {
namespace {

TEST(SettingsSelectorEndToEnd, TheHostsSettingsRequestOpensTheProgramAndReturnsAfterOk) {
    XvfbServer server;
    ASSERT_TRUE(server.ok());
    const std::string home = freshDataHome("end-to-end");
    const std::string configPath = home + "/Corvantis/Zelkor/Config.toml";
    writeFile(configPath, "debugLogs = false\nmaxFrameCacheSize = 12\n");
    ::setenv("DISPLAY", server.display().c_str(), 1);
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    const std::string path = pathWithFakeOpener();
    ::setenv("PATH", path.c_str(), 1);

    simhost::SimHost host(simhost::moduleEntry(false));
    ASSERT_EQ(host.registerImporter().initResult, imNoErr);

    // The user: waits for the window and clicks OK.
    std::atomic<bool> clicked{false};
    std::thread user([&] {
        if (!waitForWindow(server, "^Zelkor ", 60)) return;
        Screenshot shot;
        const auto ok = waitForOkButton(server, shot);
        if (!ok) return;
        const auto [x0, y0] = ok->first;
        const auto [x1, y1] = ok->second;
        clicked = xdotool(server, {"mousemove", std::to_string((x0 + x1) / 2), std::to_string((y0 + y1) / 2),
                                   "click", "1"});
    });

    alignas(8) HostPrefsRecord record{};
    record.firstTime = 0;
    EXPECT_EQ(host.call(imGetPrefs8, nullptr, &record), imNoErr);
    user.join();
    EXPECT_TRUE(clicked) << "the settings window did not open";

    // The window wrote its controls when OK closed it: the whole file, the hand-set key kept.
    const std::string after = readFile(configPath);
    EXPECT_NE(after.find("maxFrameCacheSize = 12"), std::string::npos) << after;
    EXPECT_NE(after.find("overrideExtensions = \"\""), std::string::npos) << after;
}

}  // namespace
}  // namespace desktoptest
