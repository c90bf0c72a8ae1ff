// Entry of the desktop program: one pop-up per run, its reply on standard output, and how it was
// closed as the exit code.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "PopupServer.h"

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    return runPopupServer(std::move(args), std::cin, stdout, stderr, buildPopupHandlerMap());
}
