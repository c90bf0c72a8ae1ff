// Main of the desktop tools' window tests: a private X server (Xvfb) and the GUI library started
// on it, a fresh user data folder, then the tests.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include "ToolsTestSupport.h"

// POSIX leaves this declaration to the program. Passing it on lets Xvfb inherit the environment.
extern char** environ;

namespace {

// Starts Xvfb on a display it picks itself; the display text ":N", empty on failure.
std::string startXvfb(pid_t& pid) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // The child inherits the write end under the same number, so that number can be given to Xvfb
    // as the place to report its display.
    std::string fd = std::to_string(fds[1]);
    std::string program = "Xvfb", displayfd = "-displayfd", screen = "-screen", number = "0", geometry = "1024x768x24",
                nolisten = "-nolisten", tcp = "tcp";
    char* argv[] = {program.data(), displayfd.data(), fd.data(), screen.data(), number.data(), geometry.data(),
                    nolisten.data(), tcp.data(), nullptr};
    const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent has closed its own write end by now; otherwise a read after Xvfb died silently
    // would block forever instead of meeting end of file. A reply of "99" and a newline becomes
    // ":99".
    std::string display;
    char c;
    while (rc == 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') display += c;
    ::close(fds[0]);
    return display.empty() ? std::string() : ":" + display;
}

}  // namespace

// Exit codes tell setup failures apart: 2 for no temporary folder, 3 for no X server, 4 for a GUI
// library that did not start; otherwise the tests' own result.
int main(int argc, char** argv) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array, and
    // it must outlive the returned pointer.
    char pattern[] = "/tmp/zelkor-tools-gui-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) return 2;
    toolstest::tempRoot() = made;
    std::filesystem::create_directories(toolstest::dataHome());
    ::setenv("XDG_DATA_HOME", toolstest::dataHome().c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);

    pid_t xvfb = -1;
    const std::string display = startXvfb(xvfb);
    if (display.empty()) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return 3;
    }
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);

    // The application object must be set before wxEntryStart, which otherwise looks for one to
    // create. DISPLAY is set earlier still, because the toolkit connects during that call.
    wxApp::SetInstance(new wxApp());
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    int result = 4;
    if (wxEntryStart(wxArgc, wxArgv) && wxTheApp->CallOnInit()) {
        result = RUN_ALL_TESTS();
        wxTheApp->OnExit();
        wxEntryCleanup();
    }
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
    // With an error code, a failed removal does not throw, and the test result is still returned.
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
    return result;
}
