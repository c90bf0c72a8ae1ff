/*
 * Turns a folder of files into a list of registered importers and answers which of them claim a
 * given file. A file passes through the note check, loading and registration in that order; one
 * that drops out is recorded with its reason and the scan goes on. Extensions are lower-cased both
 * when stored and when looked up, so matching ignores ASCII case.
 */
#include "host/PluginFolder.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace simhost {

namespace {

std::string lowerCase(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

std::vector<std::string> formatExtensions(const HostFormatEntry& entry)
{
    std::vector<std::string> items;
    size_t at = 0;
    // For "mp4\0mov\0\0" the items start at 0 and 4, and the NUL at 8 ends the loop. strnlen keeps
    // an item without a terminator inside the array, and `at` then lands past the end.
    while (at < sizeof entry.extensions && entry.extensions[at] != '\0') {
        const size_t length = strnlen(entry.extensions + at, sizeof entry.extensions - at);
        items.push_back(lowerCase(std::string(entry.extensions + at, length)));
        at += length + 1;
    }
    return items;
}

PluginFolderScan loadPluginFolder(SimHost& host, const std::string& folder)
{
    PluginFolderScan scan;
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
        if (item.is_regular_file(error)) {
            files.push_back(item.path());
        }
    }
    // Directory iteration order is unspecified; sorting fixes the order of the results, which
    // importersForFile relies on to break priority ties.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        std::vector<ModuleNote> notes;
        std::string reason;
        if (!readModuleNotes(file.string(), notes, reason)) {
            scan.notPlugins.push_back(name + ": " + reason);
            continue;
        }
        std::unique_ptr<PluginModule> module = PluginModule::load(file.string(), reason);
        if (!module) {
            scan.failures.push_back(name + ": " + reason);
            continue;
        }
        // The one host object is pointed at this module first, since registerImporter takes no
        // module argument.
        host.setEntry(module->entry());
        RegisteredImporter importer;
        importer.registration = host.registerImporter();
        if (importer.registration.initResult != imNoErr) {
            scan.failures.push_back(name + ": imInit answered " + std::to_string(importer.registration.initResult));
            continue;
        }
        importer.priority = importer.registration.info.priority;
        for (const HostFormatEntry& entry : importer.registration.formats) {
            for (std::string& extension : formatExtensions(entry)) {
                importer.extensions.push_back(std::move(extension));
            }
        }
        importer.module = std::move(module);
        scan.importers.push_back(std::move(importer));
    }
    return scan;
}

// The pointers refer to elements of `scan.importers`, so they are valid only while the scan lives
// and that vector is not changed.
std::vector<const RegisteredImporter*> importersForFile(const PluginFolderScan& scan, const std::string& path)
{
    std::string extension = std::filesystem::path(path).extension().string();
    // extension() keeps the dot: "clip.MP4" gives ".MP4", which ends up as "mp4".
    if (!extension.empty()) {
        extension.erase(0, 1);
    }
    extension = lowerCase(extension);
    std::vector<const RegisteredImporter*> claiming;
    for (const RegisteredImporter& importer : scan.importers) {
        if (!extension.empty() &&
            std::find(importer.extensions.begin(), importer.extensions.end(), extension) != importer.extensions.end()) {
            claiming.push_back(&importer);
        }
    }
    std::stable_sort(claiming.begin(), claiming.end(),
                     [](const RegisteredImporter* a, const RegisteredImporter* b) { return a->priority > b->priority; });
    return claiming;
}

}  // namespace simhost
