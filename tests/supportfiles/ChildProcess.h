#pragma once
// Child processes for the support-file tests: command-line oracles (sqlite3, jq) and helper
// processes that hold locks or write files at the same time as the test.
#include <sys/types.h>

#include <string>
#include <vector>

namespace zeltest {

struct ProcessOutput {
    int exitCode = -1;  // -1 when the child did not exit normally
    std::string out;
    std::string err;
};

// Runs argv[0] (found on PATH) with the given extra environment entries ("NAME=value"), feeds
// input to its standard input and waits for it.
ProcessOutput runProcess(const std::vector<std::string>& argv, const std::string& input = {},
                         const std::vector<std::string>& extraEnv = {});

// A child that keeps running while the test works: write to its standard input, read lines from
// its standard output. Killed and reaped when the object goes.
class RunningProcess {
public:
    RunningProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});
    ~RunningProcess();
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool write(const std::string& text);
    // Reads one line (without its line feed); false at end of output or after timeoutMs. The
    // default leaves room for a sanitizer build starting on a loaded machine.
    bool readLine(std::string& line, int timeoutMs = 60000);
    void closeInput();
    // Waits for the child to end; its exit code, or -(signal) when a signal ended it.
    int wait();
    void kill(int signal);

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    bool reaped_ = false;
};

}  // namespace zeltest
