/*
 * Reads a plug-in module's notes straight from its ELF section table, checks its property list and
 * only then hands the file to the dynamic loader. PluginModule::load drives this: readModuleNotes
 * finds the note section, parseNotes splits it, parsePluginProperties checks the notes owned by
 * PIPL, and dlopen and dlsym come last. The order matters because dlopen runs a library's
 * initialisers, so a file that does not declare itself an importer is refused before its code can
 * run.
 */
#include "host/PluginModules.h"

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <fstream>

namespace simhost {

namespace {

uint32_t readU32(const uint8_t* p)
{
    // memcpy because the fields may be unaligned. The bytes are taken in the machine's own order,
    // which suits this little-endian data on a little-endian machine.
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

uint32_t fourCCAt(const uint8_t* p) { return readU32(p); }

bool withinFile(uint64_t offset, uint64_t size, uint64_t fileSize)
{
    // Subtracting avoids the wrap that offset + size could have: with offset 90, size 20 and a
    // 100-byte file, 20 is compared with 10 and refused.
    return offset <= fileSize && size <= fileSize - offset;
}

}  // namespace

namespace {

// Reads `size` bytes at `offset`; false when the file is shorter.
bool readAt(std::ifstream& file, uint64_t offset, void* out, uint64_t size)
{
    // An earlier short read leaves the eof and fail bits set, and those would make the next read
    // fail.
    file.clear();
    file.seekg(std::streamoff(offset));
    file.read(static_cast<char*>(out), std::streamsize(size));
    return file.good() && uint64_t(file.gcount()) == size;
}

bool parseNotes(const std::vector<uint8_t>& section, std::vector<ModuleNote>& notes)
{
    const uint8_t* p = section.data();
    uint64_t left = section.size();
    while (left >= 12) {
        const uint32_t nameSize = readU32(p);
        const uint32_t descSize = readU32(p + 4);
        // Name and description are each padded to 4 bytes, computed in 64 bits so a size near the
        // 32-bit limit cannot wrap. A 5-byte name and a 10-byte description take 12 + 8 + 12 = 32
        // bytes.
        const uint64_t namePadded = (uint64_t(nameSize) + 3) / 4 * 4;
        const uint64_t descPadded = (uint64_t(descSize) + 3) / 4 * 4;
        // The bounds and zero-size tests come first, as the last one reads the name's final byte,
        // which must be NUL.
        if (12 + namePadded + descPadded > left || nameSize == 0 || p[12 + nameSize - 1] != 0) {
            return false;
        }
        ModuleNote note;
        note.owner.assign(reinterpret_cast<const char*>(p + 12), nameSize - 1);
        note.type = readU32(p + 8);
        note.description.assign(p + 12 + namePadded, p + 12 + namePadded + descSize);
        notes.push_back(std::move(note));
        p += 12 + namePadded + descPadded;
        left -= 12 + namePadded + descPadded;
    }
    return true;
}

}  // namespace

bool readModuleNotes(const std::string& path, std::vector<ModuleNote>& notes, std::string& error)
{
    notes.clear();
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    file.seekg(0, std::ios::end);
    const uint64_t fileSize = uint64_t(file.tellg());
    Elf64_Ehdr header;
    if (fileSize < sizeof header || !readAt(file, 0, &header, sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        error = "not an ELF file";
        return false;
    }
    const uint64_t tableSize = uint64_t(header.e_shnum) * sizeof(Elf64_Shdr);
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum ||
        !withinFile(header.e_shoff, tableSize, fileSize) ||
        !readAt(file, header.e_shoff, sections.data(), tableSize)) {
        error = "not a 64-bit little-endian ELF file with section headers";
        return false;
    }
    const Elf64_Shdr& namesSection = sections[header.e_shstrndx];
    // The extra zero byte stops strcmp inside the buffer even if the table lacks a final NUL.
    std::vector<char> names(namesSection.sh_size + 1, '\0');
    if (!withinFile(namesSection.sh_offset, namesSection.sh_size, fileSize) ||
        !readAt(file, namesSection.sh_offset, names.data(), namesSection.sh_size)) {
        error = "broken section name table";
        return false;
    }
    for (const Elf64_Shdr& s : sections) {
        if (s.sh_name >= namesSection.sh_size || std::strcmp(names.data() + s.sh_name, kModuleNoteSection) != 0) {
            continue;
        }
        std::vector<uint8_t> section(s.sh_size);
        if (s.sh_type != SHT_NOTE || !withinFile(s.sh_offset, s.sh_size, fileSize) ||
            !readAt(file, s.sh_offset, section.data(), s.sh_size) || !parseNotes(section, notes)) {
            error = std::string("broken ") + kModuleNoteSection + " section";
            // parseNotes may have added notes before it met the broken one.
            notes.clear();
            return false;
        }
        return true;
    }
    error = std::string("no ") + kModuleNoteSection + " section (not a plug-in module)";
    return false;
}

// A 10-byte header holds the entry count at offset 6. Each entry has its key at 4, its data length
// at 12 and its data from 16. Unknown keys are skipped, and a repeated name replaces the earlier
// one. On failure `out` may be partly filled.
bool parsePluginProperties(const std::vector<uint8_t>& pipl, PluginProperties& out, std::string& error)
{
    out = PluginProperties{};
    if (pipl.size() < 10 || pipl[0] != 1 || pipl[1] != 0) {
        error = "the plug-in property list has no header";
        return false;
    }
    const uint32_t count = readU32(pipl.data() + 6);
    size_t at = 10;
    for (uint32_t i = 0; i < count; ++i) {
        if (pipl.size() - at < 16) {
            error = "the plug-in property list ends early";
            return false;
        }
        const uint32_t key = fourCCAt(pipl.data() + at + 4);
        const uint32_t length = readU32(pipl.data() + at + 12);
        const uint8_t* data = pipl.data() + at + 16;
        if (pipl.size() - at - 16 < length) {
            error = "the plug-in property list ends early";
            return false;
        }
        auto pascal = [&]() {
            // The first byte counts the characters after it: with length 8, a count of 7 fits and
            // a count of 8 gives an empty string.
            return length == 0 || data[0] >= length ? std::string()
                                                    : std::string(reinterpret_cast<const char*>(data + 1), data[0]);
        };
        if (key == hostFourCC('k', 'i', 'n', 'd') && length >= 4) {
            out.kind = fourCCAt(data);
        } else if (key == hostFourCC('n', 'a', 'm', 'e')) {
            out.name = pascal();
        } else if (key == hostFourCC('e', 'M', 'N', 'A')) {
            out.matchName = pascal();
        }
        at += 16 + (length + 3) / 4 * 4;
    }
    // `kind` was reset to 0 at the start, so a list without a kind entry fails here too.
    if (out.kind != hostFourCC('I', 'M', 'P', 'T')) {
        error = "the plug-in property list does not name an importer";
        return false;
    }
    return true;
}

std::unique_ptr<PluginModule> PluginModule::load(const std::string& path, std::string& error)
{
    std::vector<ModuleNote> notes;
    if (!readModuleNotes(path, notes, error)) {
        return nullptr;
    }
    auto module = std::unique_ptr<PluginModule>(new PluginModule);
    module->path_ = path;
    bool havePipl = false;
    // Each PIPL note resets the properties, so the last one counts, but a bad one anywhere refuses
    // the module.
    for (const ModuleNote& note : notes) {
        if (note.owner == "PIPL") {
            if (!parsePluginProperties(note.description, module->properties_, error)) {
                return nullptr;
            }
            havePipl = true;
        }
    }
    if (!havePipl) {
        error = "no plug-in property list in the module's notes";
        return nullptr;
    }
    // RTLD_NOW reports unresolved functions here instead of at a later call; RTLD_LOCAL keeps one
    // module's symbols from satisfying another's.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "the loader refused the module";
        return nullptr;
    }
    module->entry_ = reinterpret_cast<ImportEntry>(dlsym(handle, "xImportEntry"));
    if (module->entry_ == nullptr) {
        error = "the module has no xImportEntry";
        dlclose(handle);
        return nullptr;
    }
    // The handle is not kept on success, so nothing here unloads the module and entry_ stays
    // valid.
    return module;
}

EntryFunction PluginModule::entry() const
{
    // Copying the pointer instead of capturing `this` lets the callable outlive the PluginModule.
    ImportEntry entry = entry_;
    return [entry](int selector, imStdParms* stdParms, void* param1, void* param2) {
        return entry(selector, stdParms, param1, param2);
    };
}

}  // namespace simhost
