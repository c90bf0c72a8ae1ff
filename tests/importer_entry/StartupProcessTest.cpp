// The start-up environment of one process: the host check, the disabled importer and the start-up
// notices. Each case runs in a process of its own (see CMakeLists.txt) with:
//   ZELTEST_HOST_APP      four-character host code, or "none" for a host without the app info suite
//   ZELTEST_HOST_VERSION  "major.minor.patch"
//   ZELTEST_CONFIG        Config.toml text written before the first call ("\n" for line breaks)
//   ZELTEST_ENABLED       1 when the importer runs in this host
//   ZELTEST_FIRST_CALL    titles (beginnings) shown at the very first call (configuration trouble)
//   ZELTEST_INIT_NOTICES  titles (beginnings) shown at imInit, separated by "|"
//   ZELTEST_QUEUED        titles (beginnings) shown at the first frame request, separated by "|"
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EntryTestSupport.h"
#include "importer/FileStore.h"
#include "importer/hostsdk/HostSdk.h"

namespace zeltest {
namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('|', start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

std::string unescapeLines(std::string text) {
    for (std::size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at)) text.replace(at, 2, "\n");
    return text;
}

void expectTitles(const std::vector<ShownMessage>& shown, const std::string& expected, const char* when) {
    const std::vector<std::string> titles = split(expected);
    ASSERT_EQ(shown.size(), titles.size()) << when;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        EXPECT_EQ(shown[i].title.rfind(titles[i], 0), 0u) << when << ": " << shown[i].title;
        EXPECT_EQ(shown[i].eventType, kHostEventTypeWarning) << when;
    }
}

void setUpHost() {
    FakeHost& host = FakeHost::instance();
    const std::string app = env("ZELTEST_HOST_APP");
    if (app == "none") {
        host.refuseSuite(kHostAppInfoSuiteName);
    } else {
        ASSERT_EQ(app.size(), 4u);
        unsigned major = 0, minor = 0, patch = 0;
        ASSERT_EQ(std::sscanf(env("ZELTEST_HOST_VERSION").c_str(), "%u.%u.%u", &major, &minor, &patch), 3);
        host.setApp(hostFourCC(app[0], app[1], app[2], app[3]), major, minor, patch);
    }
}

TEST(EntryStartupProcess, HostCheckAndNoticesOncePerProcess) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    entryTestHome();
    if (!env("ZELTEST_CONFIG").empty()) writeUserConfig(unescapeLines(env("ZELTEST_CONFIG")));
    setUpHost();
    FakeHost& host = FakeHost::instance();
    const bool enabled = env("ZELTEST_ENABLED") == "1";

    // The high-priority module's imInit never shows the notices.
    alignas(8) HostImporterInfo info{};
    EXPECT_EQ(callEntry(imInit, &info, nullptr, true), enabled ? imNoErr : imUnsupported);
    expectTitles(host.takeShownMessages(), env("ZELTEST_FIRST_CALL"), "first call");

    EXPECT_EQ(callEntry(imInit, &info), enabled ? imNoErr : imUnsupported);
    expectTitles(host.takeShownMessages(), env("ZELTEST_INIT_NOTICES"), "first imInit");
    EXPECT_EQ(callEntry(imInit, &info), enabled ? imNoErr : imUnsupported);
    EXPECT_TRUE(host.takeShownMessages().empty()) << "second imInit";

    // The queued notice waits for the first frame or audio request (whose record is missing here).
    EXPECT_EQ(callEntry(imGetSupports8), enabled ? malSupports8 : imUnsupported);
    EXPECT_TRUE(host.takeShownMessages().empty());
    EXPECT_EQ(callEntry(imGetSourceVideo), enabled ? imOtherErr : imUnsupported);
    expectTitles(host.takeShownMessages(), env("ZELTEST_QUEUED"), "first frame request");
    callEntry(imImportAudio7);
    callEntry(imGetSourceVideo);
    EXPECT_TRUE(host.takeShownMessages().empty()) << "later requests";

    // A disabled importer never creates the file store, so its memory check never runs.
    EXPECT_EQ(processFileStorage() != nullptr, enabled);
    if (!enabled) {
        for (int selector : {imGetIndFormat, imGetInfo8, imGetPrefs8, imOpenFile8, imShutdown}) {
            EXPECT_EQ(callEntry(selector), imUnsupported) << selector;
        }
    }
}

// A host that passes no standard parameters on its first call: no suites, an unknown host, the
// importer disables itself; nothing is dereferenced.
TEST(EntryStartupProcess, NullStandardParametersOnFirstCall) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    entryTestHome();
    EXPECT_EQ(xZelkorEntry(imGetSupports8, nullptr, nullptr, nullptr, false), imUnsupported);
    EXPECT_EQ(xZelkorEntry(imInit, nullptr, nullptr, nullptr, false), imUnsupported);
    EXPECT_EQ(processFileStorage(), nullptr);
    // The log is the unknown host's.
    EXPECT_TRUE(std::filesystem::exists(entryTestHome() / "Corvantis" / "Zelkor" / "Logs" / "Unknown.log"));
}

}  // namespace
}  // namespace zeltest
