// A stand-in for the desktop program in pop-up mode. It records what it was given into the folder
// named by ZELKOR_FAKE_RECORD (args, stdin, fds, pid) and answers as ZELKOR_FAKE_MODE says, then
// exits with ZELKOR_FAKE_EXIT (default 0).
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void record(const std::string& name, const std::string& text) {
    const std::string folder = env("ZELKOR_FAKE_RECORD");
    if (folder.empty()) return;
    std::ofstream(folder + "/" + name, std::ios::binary) << text;
}

std::string openDescriptors() {
    std::string list;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return list;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || std::stoi(name) == ::dirfd(dir)) continue;
        list += name + "\n";
    }
    ::closedir(dir);
    return list;
}

void writeRaw(const std::string& bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = env("ZELKOR_FAKE_MODE");
    std::string args;
    for (int i = 1; i < argc; ++i) args += std::string(argv[i]) + "\n";
    record("args", args);
    record("program", argv[0]);
    record("fds", openDescriptors());
    record("pid", std::to_string(::getpid()));
    if (mode != "noread") {
        std::string line;
        std::getline(std::cin, line);
        record("stdin", line + (std::cin.eof() ? "" : "\n"));
    }
    if (mode == "large") {
        // Toolkit noise on standard error and an echo on standard output before the answer.
        std::fputs(std::string(100 * 1024, 'e').append("\n").c_str(), stderr);
        writeRaw("options:" + std::string(100 * 1024, 'o') + "\n");
        writeRaw("json:{\"answer\":\"large\"}\n");
    } else if (mode == "split") {
        // The two bytes of U+00E9 arrive in two reads, across the 4096-byte mark.
        const std::string head = "json:{\"name\":\"";
        writeRaw("pad" + std::string(4096 - 1 - head.size() - 4, '.') + "\n" + head + "\xC3");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        writeRaw("\xA9\"}\r\n");
    } else if (mode == "none") {
        writeRaw("options:{}\nno answer here json:{}\n");
    } else if (mode == "bad") {
        writeRaw("json:{not json\n");
    } else if (mode == "grandchild") {
        // A helper that outlives the program and keeps the output pipe open. It ends by itself
        // only after five minutes, so that a host that waits for it is let go at all.
        const pid_t helper = ::fork();
        if (helper == 0) {
            std::this_thread::sleep_for(std::chrono::minutes(5));
            _exit(0);
        }
        record("grandchild", std::to_string(helper));
        writeRaw("json:{\"answer\":\"early\"}\n");
    } else if (mode == "slow") {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        writeRaw("json:{\"answer\":\"slow\"}\n");
    } else if (mode != "noread" && mode != "silent") {
        writeRaw("options:{\"x\":1}\njson:{\"answer\":\"normal\"}\njson:{\"answer\":\"second\"}\n");
    }
    std::fflush(stdout);
    return std::atoi(env("ZELKOR_FAKE_EXIT").c_str());
}
