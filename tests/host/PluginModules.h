#pragma once
// Plug-in modules as the host finds and loads them: the module's notes (PiPL, IMPT, version block)
// are read from the file's section headers before the file is loaded; a file without them is not
// a plug-in.
#include "host/SimHost.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace simhost {

inline constexpr const char* kModuleNoteSection = ".note.zelkor";

// One ELF note: owner name, type and description bytes.
struct ModuleNote {
    std::string owner;
    uint32_t type = 0;
    std::vector<uint8_t> description;
};

// The notes of the module note section of an ELF64 little-endian file. False with a one-line
// reason when the file cannot be read, is not such a file, or has no such section.
bool readModuleNotes(const std::string& path, std::vector<ModuleNote>& notes, std::string& error);

// What the host reads from a plug-in property list.
struct PluginProperties {
    uint32_t kind = 0;       // 'IMPT' for an importer
    std::string name;        // the display name (Pascal string)
    std::string matchName;
};
// Parses the PiPL bytes; false with a reason when they are not a well-formed list.
bool parsePluginProperties(const std::vector<uint8_t>& pipl, PluginProperties& out, std::string& error);

// A loaded module. Modules stay loaded for the life of the process, as in a host.
class PluginModule {
public:
    // Reads the notes, checks the PiPL names an importer, loads the file and finds xImportEntry.
    static std::unique_ptr<PluginModule> load(const std::string& path, std::string& error);

    const std::string& path() const { return path_; }
    const PluginProperties& properties() const { return properties_; }
    EntryFunction entry() const;

private:
    using ImportEntry = int (*)(int, imStdParms*, void*, void*);
    std::string path_;
    PluginProperties properties_;
    ImportEntry entry_ = nullptr;
};

}  // namespace simhost
