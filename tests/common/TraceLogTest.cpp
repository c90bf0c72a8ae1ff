/*
 * Pins the exact text of a trace line, the conditions under which it is written, and the place of
 * the log folders. Formatting and level filtering run on values and a TraceState local to the
 * test, writing into a temporary folder, while the shared trace state is just checked for being
 * switched off. The folder test changes the process-wide app info and wipes its data home, so it
 * has to run in a process of its own.
 */
#include <fstream>

#include "Utils/CommonAppInfo.h"
#include "Utils/cvLogging.h"
#include "Utils/cvMutex.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

TEST(TraceLog, LineFieldsArePaddedCutAndSeparated) {
    struct Case { std::uint32_t thread; int processor; std::string file; std::string expectedPrefix; };
    // The thread is padded to five places, the processor to two and the name to fifteen; a longer
    // thread number stays whole, a longer name is cut. The name is what follows the last
    // backslash, less its extension, so the dot in "dir.d" does not count. The last case shows two
    // measures: eight characters are too few to be cut, yet their 16 bytes already fill the field,
    // so no padding follows.
    const Case cases[] = {
        {4242, 3, "C:\\src\\cvLogging.cpp", "123456789|ERR|4242 |~3 |cvLogging      | "},
        {4242, 3, "C:\\src\\cvMutex.cpp", "123456789|ERR|4242 |~3 |cvMutex        | "},
        {123456, 12, "plainname", "123456789|ERR|123456|~12|plainname      | "},
        {7, 0, "C:\\src\\ABCDEFGHIJKLMNOPQRST.cpp", "123456789|ERR|7    |~0 |ABCDEFGHIJKLMNO| "},
        {7, 0, "dir.d\\noext", "123456789|ERR|7    |~0 |noext          | "},
        {7, 0, "a.b\\c\\d", "123456789|ERR|7    |~0 |d              | "},
        {7, 0, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.cpp",
         "123456789|ERR|7    |~0 |\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9| "},  // 16 bytes
    };
    for (const Case& c : cases) {
        const std::string line = formatTraceLine(123456789, 4, c.thread, c.processor, c.file, "getFinalLogFolder",
                                                 "text of the message");
        EXPECT_EQ(line, c.expectedPrefix + "getFinalLogFolder|text of the message\n") << c.file;
    }
    // The function name and the message both end at their first NUL, and a negative time is
    // printed as it is.
    EXPECT_EQ(formatTraceLine(-5, 0, 1, 1, "f", std::string("fn\0x", 4), std::string("m\0y", 3)),
              "-5|TRACE|1    |~1 |f              | fn|m\n");
    EXPECT_EQ(formatTraceLine(1, 6, 1, 1, "f", "fn", "m"), "");  // no name for that level
}

TEST(TraceLog, WritesThroughItsSinksOnlyAboveTheMinimumLevel) {
    zeltest::TempDir dir;
    TraceState state;
    // The minimum itself passes: "first" is written at Info, while Debug lies below and is
    // dropped.
    state.minimumLevel = static_cast<int>(TraceLevel::Info);
    state.fileSinkOn = true;
    // The backslash must act as a folder separator on this platform too, since the text is read
    // back below from trace.log inside the temporary folder.
    state.traceFilePath = dir.path().string() + "\\trace.log";
    traceLogTo(state, "dropped", TraceLevel::Debug, "x\\unit.cpp", "fn");
    traceLogTo(state, "first", TraceLevel::Info, "x\\unit.cpp", "fn");
    traceLogTo(state, "second", TraceLevel::Err, "x\\unit.cpp", "fn");
    // Blocking wins over fileSinkOn, which is still true, and over a level that was written a
    // moment ago.
    state.fileSinkBlocked = true;
    traceLogTo(state, "blocked", TraceLevel::Err, "x\\unit.cpp", "fn");

    const std::string text = zeltest::readFileBytes(dir.path() / "trace.log");
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    EXPECT_EQ(text.find("blocked"), std::string::npos);
    EXPECT_NE(text.find("|INFO|"), std::string::npos);
    EXPECT_NE(text.find("|unit           | fn|first\n"), std::string::npos);
    EXPECT_NE(text.find("|ERR|"), std::string::npos);
    EXPECT_NE(text.find("| fn|second\n"), std::string::npos);
}

TEST(TraceLog, ProcessTraceLogIsSilent) {
    EXPECT_EQ(traceState().minimumLevel, static_cast<int>(TraceLevel::Desactivated));
    EXPECT_FALSE(traceState().fileSinkOn);
    EXPECT_FALSE(traceState().debuggerSinkOn);
    EXPECT_TRUE(traceState().traceFilePath.empty());
    // Err ranks below Desactivated, so this minimum shuts out even errors; a message at
    // Desactivated itself would still count as enabled.
    EXPECT_FALSE(traceLevelEnabled(TraceLevel::Err));
    EXPECT_TRUE(traceLevelEnabled(TraceLevel::Desactivated));

    // Capturing starts before the mutex is built, so output from its construction, locking or
    // unlocking would be caught as well.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    traceLog("nothing", TraceLevel::Err, "f", "fn");
    traceLogError("nothing", "f", "fn");
    cvMutex mutex("named");
    mutex.lock("caller");
    mutex.unlock();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    std::lock_guard lock(traceLogMutex());  // the log export's hold on the trace log
}

// In its own process with XDG_DATA_HOME of its own (see CMakeLists.txt).
TEST(TraceLogOwnHome, LogFoldersLieInTheUserHomeFolder) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    const fs::path home = std::getenv("XDG_DATA_HOME");
    // Starting without the folder proves that the calls below create the whole chain themselves.
    fs::remove_all(home);
    CommonAppInfo info;
    info.userDataSubFolderName = "Zelkor";
    info.logsSubFolderName = "Logs";
    // The folder names are taken from this record, so it has to be set before the first folder is
    // asked for.
    setCommonAppInfo(info);

    std::string finalFolder;
    ASSERT_FALSE(getFinalLogFolder(finalFolder).failed);
    // The returned text joins its parts with backslashes while the disk holds nested folders, so
    // text and folder are checked separately.
    EXPECT_EQ(finalFolder, home.string() + "\\Corvantis\\Zelkor\\Final_Zip_To_Send");
    EXPECT_TRUE(fs::is_directory(home / "Corvantis" / "Zelkor" / "Final_Zip_To_Send"));
    // Asking again must also succeed now that the folder exists.
    ASSERT_FALSE(getFinalLogFolder(finalFolder).failed);

    std::string logs;
    ASSERT_FALSE(getLogFolder(logs).failed);
    EXPECT_EQ(logs, home.string() + "\\Corvantis\\Zelkor\\Logs");
    EXPECT_TRUE(fs::is_directory(home / "Corvantis" / "Zelkor" / "Logs"));

    // The second call answers the cached folder without touching the file system.
    fs::remove_all(home);
    std::string again;
    ASSERT_FALSE(getLogFolder(again).failed);
    EXPECT_EQ(again, logs);
    EXPECT_FALSE(fs::exists(home));
}

}  // namespace
