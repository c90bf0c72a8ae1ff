#pragma once
// A host's plug-in folder: every module in it is found by its notes, loaded, registered (imInit,
// imGetSupports8, the format list) and offered the files whose extension it lists.
#include "host/PluginModules.h"

#include <memory>
#include <string>
#include <vector>

namespace simhost {

struct RegisteredImporter {
    std::unique_ptr<PluginModule> module;
    ImporterRegistration registration;
    int32_t priority = 0;                 // from the importer information imInit filled
    std::vector<std::string> extensions;  // lower case, from the format list
};

struct PluginFolderScan {
    std::vector<RegisteredImporter> importers;   // in file name order
    std::vector<std::string> notPlugins;          // "name: reason" for files without module notes
    std::vector<std::string> failures;            // "name: reason" for modules that failed to load or register
};

// Scans the folder's regular files in name order. The host talks to each module through `host`.
PluginFolderScan loadPluginFolder(SimHost& host, const std::string& folder);

// The extension items of a format entry (NUL-terminated items ending with an empty one), lower case.
std::vector<std::string> formatExtensions(const HostFormatEntry& entry);

// The registered importers that list the file's extension, highest priority first (name order on a
// tie). A host offers the file to the first; when it delegates (imDelegate), to the next.
std::vector<const RegisteredImporter*> importersForFile(const PluginFolderScan& scan, const std::string& path);

}  // namespace simhost
