/*
 * Checks the pop-up client from the request text it builds, through the parsing of the program's
 * output, to whole runs with a fake program in place of the desktop one. FakeApp copies that
 * program into a temporary folder and steers it through environment variables the child inherits,
 * so the mode has to be set before ShowPopup; the files it records show what it received. The last
 * test goes through a separate probe process, because the program is looked for beside the loaded
 * core library and the test has to choose where that library lies.
 */
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Popup/PopupClient.h"
#include "Popup/SpawnNarrow.h"
#include "platform/MessageBox.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& path) { return zeltest::readFileBytes(path); }

TEST(PopupRequest, PremiereRequestWithEmptyConfig) {
    const std::string request = buildHostSettingsPopupRequest(HostKindPremierePro, "");
    EXPECT_EQ(request, R"({"popup":"HostSettings","host":2,"plugin":8,"tab":1,"startupConfig":""})");
    // The text sent to the program is the request with an owner member added before the closing
    // brace and a line feed, which ends the line the program reads.
    EXPECT_EQ(BuildPopupRequestText(request),
              R"({"popup":"HostSettings","host":2,"plugin":8,"tab":1,"startupConfig":"","owner":0})" "\n");
}

TEST(PopupRequest, ConfigTextIsEscapedAndEndsAtNul) {
    // The explicit lengths carry the NUL into the string: 20 bytes before it (é takes two), then
    // the NUL and "rest", which must not show up in the request.
    const std::string config = std::string("a = \"x\\y\"\n\tb = 'é'\n", 20) + std::string("\0rest", 5);
    EXPECT_EQ(buildHostSettingsPopupRequest(HostKindAfterEffects, config),
              "{\"popup\":\"HostSettings\",\"host\":1,\"plugin\":8,\"tab\":1,"
              "\"startupConfig\":\"a = \\\"x\\\\y\\\"\\n\\tb = '\xC3\xA9'\\n\"}");
}

struct ParseCase {
    const char* name;
    std::string output;
    bool failed;
    std::string message;
    std::string answer;  // the "answer" member when parsed
};

// Only a line that starts with "json:" counts, and the first such line decides even when it cannot
// be parsed: "bad first wins" fails although a good line follows.
TEST(PopupReply, FirstJsonLineIsTheAnswer) {
    const std::vector<ParseCase> cases = {
        {"options first", "options:{\"a\":1}\njson:{\"answer\":\"one\"}\n", false, "", "one"},
        {"second ignored", "json:{\"answer\":\"one\"}\njson:{\"answer\":\"two\"}\n", false, "", "one"},
        {"crlf", "json:{\"answer\":\r\"crlf\"}\r\n", false, "", "crlf"},
        {"no final lf", "x\njson:{\"answer\":\"last\"}", false, "", "last"},
        {"not json", "json:{nope\n", true, "Json StdOut Impossible to Parse !", ""},
        {"bad first wins", "json:[\njson:{\"answer\":\"late\"}\n", true, "Json StdOut Impossible to Parse !", ""},
        {"prefix further in", "reply json:{\"answer\":1}\n", true, "Json prefix not found in stdOut", ""},
        {"short lines", "json\n\n{}\n", true, "Json prefix not found in stdOut", ""},
        {"empty", "", true, "Json prefix not found in stdOut", ""},
        // Nesting deep enough to overflow a recursive parser's stack.
        {"deeply nested", "json:" + std::string(120000, '[') + "\n", true, "Json StdOut Impossible to Parse !", ""},
        {"deeply nested, closed", "json:" + std::string(120000, '[') + std::string(120000, ']') + "\n", false, "", ""},
    };
    for (const ParseCase& c : cases) {
        PopupJsonResult result;
        const OperationResult outcome = ParseStdOutResult(c.output, result);
        EXPECT_EQ(outcome.failed != 0, c.failed) << c.name;
        EXPECT_EQ(operationMessage(outcome), c.message) << c.name;
        // The closed nest of 120000 brackets parses, but its root is an array; its empty answer
        // skips the member lookup, which needs an object.
        if (!c.failed && !c.answer.empty()) {
            ASSERT_TRUE(result.document.IsObject()) << c.name;
            EXPECT_EQ(result.document["answer"].GetString(), c.answer) << c.name;
        }
    }
}

// True means failure here, the reverse of a usual parse result. The kept text has lost its CR, LF
// and tab characters.
TEST(PopupReply, ParseFailedReportsFailureAsTrue) {
    PopupJsonResult result;
    EXPECT_FALSE(result.ParseFailed("{\"a\":\n\t1}\r"));
    EXPECT_EQ(result.text, "{\"a\":1}");
    EXPECT_TRUE(result.ParseFailed("{"));
}

TEST(PopupReply, OutputIsConvertedToUtf8AsAWhole) {
    // Six bytes become eight: the é and the NUL pass unchanged, and the lone 0xFF, which is not
    // valid UTF-8, becomes the three bytes of U+FFFD.
    EXPECT_EQ(consoleOutputToUtf8(std::string("a\xC3\xA9\0b\xFF", 6)), std::string("a\xC3\xA9\0b\xEF\xBF\xBD", 8));
}

// A fake desktop program in a folder of its own, recording into `record`.
class FakeApp {
public:
    FakeApp() {
        fs::create_directories(record());
        // The target folder already exists at this point, because made_ is initialised before the
        // constructor body runs.
        fs::copy_file(ZELKOR_FAKE_POPUP_APP, app());
        ::setenv("ZELKOR_FAKE_RECORD", record().c_str(), 1);
    }
    // The variables belong to the whole test process, so they are cleared here to keep one test's
    // mode or exit code out of the next.
    ~FakeApp() {
        ::unsetenv("ZELKOR_FAKE_RECORD");
        ::unsetenv("ZELKOR_FAKE_MODE");
        ::unsetenv("ZELKOR_FAKE_EXIT");
    }
    // The space in the folder name shows that the path reaches the program whole and is not split
    // into words.
    fs::path app() const { return dir_.path() / "app folder" / "Zelkor"; }
    fs::path record() const { return dir_.path() / "record"; }
    std::string recorded(const std::string& name) const { return readText(record() / name); }
    // Empties the folder between runs, so that a file left by an earlier case cannot pass for one
    // written by the current run.
    void clearRecord() const {
        fs::remove_all(record());
        fs::create_directories(record());
    }

private:
    zeltest::TempDir dir_;
    // Has to stay below dir_: members are initialised in the order of declaration, and this one
    // uses the path of dir_.
    [[maybe_unused]] bool made_ = fs::create_directories(dir_.path() / "app folder");
};

struct AnswerCase {
    const char* mode;
    int exitCode;
    bool failed;
    std::string message;
    std::string answer;
};

TEST(PopupClient, AnswersOfTheProgramGiveTheResult) {
    FakeApp fake;
    // The output decides the result, not the exit code: "normal" succeeds with 236 while "none"
    // fails with 0. "large" writes 100 KiB to each of standard error and standard output before
    // its answer, more than a default Linux pipe holds, so the output has to be drained while the
    // program runs.
    const std::vector<AnswerCase> cases = {
        {"normal", 0, false, "", "normal"},
        {"normal", 236, false, "", "normal"},
        {"large", 0, false, "", "large"},
        {"slow", 237, false, "", "slow"},
        {"none", 0, true, "Json prefix not found in stdOut", ""},
        {"silent", 255, true, "Json prefix not found in stdOut", ""},
        {"noread", 1, true, "Json prefix not found in stdOut", ""},
        {"bad", 0, true, "Json StdOut Impossible to Parse !", ""},
    };
    const std::string request = buildHostSettingsPopupRequest(HostKindMediaEncoder, "k = 1\n");
    for (const AnswerCase& c : cases) {
        fake.clearRecord();
        ::setenv("ZELKOR_FAKE_MODE", c.mode, 1);
        ::setenv("ZELKOR_FAKE_EXIT", std::to_string(c.exitCode).c_str(), 1);
        PopupJsonResult result;
        const OperationResult outcome = ShowPopup(fake.app().string(), request, result);
        EXPECT_EQ(outcome.failed != 0, c.failed) << c.mode;
        EXPECT_EQ(operationMessage(outcome), c.message) << c.mode;
        if (!c.failed) {
            EXPECT_EQ(result.document["answer"].GetString(), c.answer) << c.mode;
        }

        // The program was started directly with "-popup" as its only argument, with nothing open
        // besides its three standard descriptors, and was reaped.
        EXPECT_EQ(fake.recorded("program"), fake.app().string()) << c.mode;
        EXPECT_EQ(fake.recorded("args"), "-popup\n") << c.mode;
        EXPECT_EQ(fake.recorded("fds"), "0\n1\n2\n") << c.mode;
        const std::string pid = fake.recorded("pid");
        ASSERT_FALSE(pid.empty()) << c.mode;
        // Signal 0 sends nothing and only asks whether the process exists. A zombie would still be
        // found, so -1 shows that the child was waited for.
        EXPECT_EQ(::kill(std::stoi(pid), 0), -1) << c.mode;
        // In "noread" mode the fake leaves its standard input alone and writes no "stdin" record.
        if (std::string(c.mode) != "noread") {
            EXPECT_EQ(fake.recorded("stdin"), BuildPopupRequestText(request)) << c.mode;
        }
    }
}

// The fake pads its output so that 0xC3 is byte 4096 (3 + 4077 + 1 + 14 + 1), flushes, and sends
// 0xA9 150 ms later. Converting each read by itself would turn both halves into replacement
// characters.
TEST(PopupClient, CharacterSplitBetweenReadsStaysWhole) {
    FakeApp fake;
    ::setenv("ZELKOR_FAKE_MODE", "split", 1);
    PopupJsonResult result;
    const OperationResult outcome = ShowPopup(fake.app().string(), buildHostSettingsPopupRequest(HostKindUnknown, ""), result);
    ASSERT_FALSE(outcome.failed) << operationMessage(outcome);
    EXPECT_EQ(std::string(result.document["name"].GetString()), "\xC3\xA9");
}

// The helper inherits the output pipe and sleeps five minutes, so a client that waited for end of
// file on the pipe would be held that long.
TEST(PopupClient, HelperLeftRunningByTheProgramDoesNotHoldTheHost) {
    FakeApp fake;
    ::setenv("ZELKOR_FAKE_MODE", "grandchild", 1);
    PopupJsonResult result;
    const OperationResult outcome = ShowPopup(fake.app().string(), buildHostSettingsPopupRequest(HostKindUnknown, ""), result);
    EXPECT_FALSE(outcome.failed) << operationMessage(outcome);
    EXPECT_EQ(std::string(result.document["answer"].GetString()), "early");
    // The program recorded its helper before it answered; the host was let go while it still runs.
    const std::string helper = fake.recorded("grandchild");
    // Stops here on an empty record, since std::stoi would throw on it below.
    ASSERT_FALSE(helper.empty());
    EXPECT_TRUE(zeltest::processRuns(std::stoi(helper))) << "the host was held until the helper ended";
    ::kill(std::stoi(helper), SIGKILL);
}

TEST(PopupClient, MissingProgramShowsTheMessageAndStartsNothing) {
    zeltest::TempDir dir;
    // Discards the boxes recorded so far, so that the count below covers this call alone.
    takeShownMessageBoxes();
    const std::string missing = (dir.path() / "Zelkor").string();
    PopupJsonResult result;
    const OperationResult outcome = ShowPopup(missing, buildHostSettingsPopupRequest(HostKindUnknown, ""), result);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(operationMessage(outcome), "Application or Plugin impossible to locate at : " + missing);
    const std::vector<MessageBoxRecord> boxes = takeShownMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Zelkor");
    EXPECT_EQ(boxes[0].icon, MessageBoxIcon::Error);
    EXPECT_NE(boxes[0].text.find(missing), std::string::npos);
}

// Runs the probe, which loads the given copy of the core library and calls one of its functions.
std::string runProbe(const std::string& arguments, const std::string& environment = "") {
    std::string output;
    // The assignments stand before the command, so the shell sets them for the probe alone. Paths
    // are in single quotes to survive spaces; callers quote their own arguments.
    const std::string command = environment + " '" + std::string(ZELKOR_POPUP_PROBE) + "' " + arguments;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    // An int holds EOF apart from the byte 0xFF, which a char could not.
    for (int c; (c = std::fgetc(pipe)) != EOF;) output += static_cast<char>(c);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return output;
}

// Gives the name under which the dynamic linker knows the function, mangled for C++, so that the
// probe can be told which function to call without the name being written out here. Empty when no
// symbol matches.
std::string symbolName(void* function) {
    Dl_info info{};
    if (::dladdr(function, &info) == 0 || info.dli_sname == nullptr) return {};
    return info.dli_sname;
}

TEST(PopupClient, ProgramIsFoundBesideTheCoreLibraryNeverOnPath) {
    zeltest::TempDir dir;
    const fs::path libraryFolder = dir.path() / "plug-ins";
    const fs::path pathFolder = dir.path() / "on-path";
    const fs::path record = dir.path() / "record";
    for (const fs::path& folder : {libraryFolder, pathFolder, record}) fs::create_directories(folder);
    const fs::path library = libraryFolder / "libZelkorCoreForTests.so";
    // The copy puts the library in a folder the test controls, so what lies beside it can change
    // between probe runs.
    fs::copy_file(ZELKOR_CORE_LIBRARY_PATH, library);

    const std::string pathSymbol = symbolName(reinterpret_cast<void*>(&GetPopupAppPath));
    const std::string launchSymbol = symbolName(reinterpret_cast<void*>(&launchHostSettingsPopup));
    ASSERT_FALSE(pathSymbol.empty());
    ASSERT_FALSE(launchSymbol.empty());

    // Nothing beside the library: the fixed install path.
    EXPECT_EQ(runProbe("path '" + library.string() + "' '" + pathSymbol + "'"), std::string(kPopupFallbackAppPath) + "\n");

    fs::copy_file(ZELKOR_FAKE_POPUP_APP, libraryFolder / "Zelkor");
    // A decoy: the same program in the folder that comes first on PATH in the launch below.
    // Starting it would show in the recorded program path.
    fs::copy_file(ZELKOR_FAKE_POPUP_APP, pathFolder / "Zelkor");
    EXPECT_EQ(runProbe("path '" + library.string() + "' '" + pathSymbol + "'"), (libraryFolder / "Zelkor").string() + "\n");

    const std::string environment = "PATH='" + pathFolder.string() + ":/usr/bin:/bin' ZELKOR_FAKE_RECORD='" +
                                    record.string() + "'";
    // The shell strips the single quotes, so the configuration arrives as a = "b" with its double
    // quotes, which the request then escapes. The 2 comes back as the host member.
    runProbe("launch '" + library.string() + "' '" + launchSymbol + "' 2 'a = \"b\"'", environment);
    // The fake records its argv[0], which tells the copy beside the library from the one on PATH.
    EXPECT_EQ(readText(record / "program"), (libraryFolder / "Zelkor").string());
    EXPECT_EQ(readText(record / "stdin"),
              "{\"popup\":\"HostSettings\",\"host\":2,\"plugin\":8,\"tab\":1,\"startupConfig\":\"a = \\\"b\\\"\","
              "\"owner\":0}\n");
    EXPECT_EQ(readText(record / "fds"), "0\n1\n2\n");
}

}  // namespace
