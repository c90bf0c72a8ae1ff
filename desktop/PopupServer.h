#pragma once
// The server side of the pop-up protocol: the command line, the request, the table of pop-up
// handlers, the reply lines and the exit code.
#include <cstdio>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include <rapidjson/document.h>

// Exit codes of the program (the operating system keeps the low 8 bits here: 236, 237, 255).
inline constexpr int kPopupExitOk = 5100;
inline constexpr int kPopupExitCancel = 5101;
inline constexpr int kPopupExitBadRequest = -1;

// The request used when the program is started without arguments.
inline constexpr const char kDefaultPopupRequest[] =
    R"({"popup": "HostSettings", "tab": 1, "plugin": 9, "host": 4, "owner": 0})";

// What a handler receives: the parsed request, and the reply that already holds "popup".
struct PopupArgs {
    const rapidjson::Document& options;
    rapidjson::Document& result;
};

using PopupHandler = int (*)(void* userData, PopupArgs& args);

struct PopupHandlerEntry {
    PopupHandler handler = nullptr;
    void* userData = nullptr;
};

// Pop-up name (exact, case-sensitive) to handler.
using PopupHandlerMap = std::map<std::string, PopupHandlerEntry>;

// The program's handlers: "HostSettings" only.
PopupHandlerMap buildPopupHandlerMap();

// Runs one pop-up request. args are the command-line arguments after the program name (UTF-8).
// The request comes from the second argument or, when that is absent or empty, from one line of
// input. Writes "options:" and "json:" lines to out and the refusal of a wrong option to err;
// returns the exit code.
int runPopupServer(std::vector<std::string> args, std::istream& input, std::FILE* out, std::FILE* err,
                   const PopupHandlerMap& handlers);
