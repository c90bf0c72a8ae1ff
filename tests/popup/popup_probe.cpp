// Loads a copy of the core library and runs its pop-up entry, as a host would from that folder.
// Usage: popup_probe launch <library> <symbol of launchHostSettingsPopup> <host kind> <config text>
//        popup_probe path <library> <symbol of GetPopupAppPath>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Adobe/cvHost.h"

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    void* library = ::dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", ::dlerror());
        return 3;
    }
    void* symbol = ::dlsym(library, argv[3]);
    if (symbol == nullptr) return 5;
    const std::string mode = argv[1];
    if (mode == "launch" && argc == 6) {
        auto launch = reinterpret_cast<void (*)(HostKind, const std::string&)>(symbol);
        launch(static_cast<HostKind>(std::atoi(argv[4])), argv[5]);
        return 0;
    }
    if (mode == "path") {
        auto path = reinterpret_cast<std::string (*)()>(symbol);
        std::printf("%s\n", path().c_str());
        return 0;
    }
    return 2;
}
