/*
 * Walks the dynamic linker's list of loaded objects and pins those absent from an earlier
 * snapshot. Take the snapshot before the load whose libraries must stay, and pin after it.
 */
#include "platform/LoadedLibraryPins.h"

#include <dlfcn.h>
#include <link.h>

namespace {

int collectLibrary(dl_phdr_info* info, size_t, void* data) {
    // The main program is listed with an empty name.
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
        static_cast<std::set<std::string>*>(data)->insert(info->dlpi_name);
    }
    // A non-zero result would end the walk.
    return 0;
}

}  // namespace

std::set<std::string> platformLoadedLibraries() {
    std::set<std::string> libraries;
    ::dl_iterate_phdr(&collectLibrary, &libraries);
    return libraries;
}

void platformPinLibrariesLoadedSince(const std::set<std::string>& before) {
    for (const std::string& library : platformLoadedLibraries()) {
        // RTLD_NOLOAD only promotes a loaded object's flags; the reference it adds is kept.
        if (before.count(library) == 0) ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}
