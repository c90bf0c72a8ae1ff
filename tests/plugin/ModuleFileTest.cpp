// The modules as files: what they export and need, where they find the core library, and the
// bytes of their notes.
#include "PluginTestSupport.h"
#include "host/PluginModules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

using namespace plugintest;

namespace {

// Appends the value low byte first, so 24 goes out as 18 00 00 00 whatever the byte order of the
// machine running the test.
void put32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// A four-character code stored as a little-endian u32 whose most significant byte is the first character.
void putCode(std::vector<uint8_t>& out, const char* code)
{
    // Walking from the last character to the first gives the little-endian order: "IMPT" is stored
    // as T, P, M, I. The code must have at least four characters.
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(code[i]));
}

// Appends a field of exactly size bytes: a length byte, the text, then zeros. "Zelkor" in 8 bytes
// is 06, six letters and one zero. The text may have at most size - 1 characters; a longer one
// would be cut by the resize while the length byte still counted all of it.
void putPascal(std::vector<uint8_t>& out, const std::string& text, size_t size)
{
    out.push_back(uint8_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    // The length byte and the text are already in out.size(), so taking them off again leaves the
    // old size plus size.
    out.resize(out.size() + size - 1 - text.size(), 0);
}

// The plug-in property list as the table of the module description lays it out.
std::vector<uint8_t> expectedPipl(const std::string& name)
{
    std::vector<uint8_t> out{1, 0};
    put32(out, 0);
    // The count of property entries that follow; it must change with them.
    put32(out, 3);
    // Each entry is 16 bytes of signature, key, a zero and the data length, then the data. The
    // length passed here must equal what is appended after it: 4 for the code, 24 and 8 for the
    // padded names.
    putCode(out, "8BIM"); putCode(out, "kind"); put32(out, 0); put32(out, 4); putCode(out, "IMPT");
    putCode(out, "8BIM"); putCode(out, "name"); put32(out, 0); put32(out, 24); putPascal(out, name, 24);
    putCode(out, "8BIM"); putCode(out, "eMNA"); put32(out, 0); put32(out, 8); putPascal(out, "Zelkor", 8);
    return out;
}

// Two lower-case digits per byte without separators, the form readelfNotes leaves, so that the two
// can be compared as strings.
std::string hex(const std::vector<uint8_t>& bytes)
{
    std::ostringstream text;
    for (uint8_t b : bytes) {
        static const char* const digits = "0123456789abcdef";
        text << digits[b >> 4] << digits[b & 15];
    }
    return text.str();
}

// The description bytes readelf -n prints for each note of the module, by owner.
std::map<std::string, std::string> readelfNotes(const std::string& path)
{
    const ChildOutput output = runChild({"readelf", "-n", "--wide", path});
    std::map<std::string, std::string> notes;
    std::istringstream lines(output.out);
    std::string line;
    std::string owner;
    // Matches the row that opens a note: the owner, then its data size in hexadecimal. The names
    // in the group become the keys of the result.
    const std::regex noteLine(R"(^\s+(PIPL|IMPT|RT_VERSION)\s+0x[0-9a-f]+)");
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_search(line, match, noteLine)) {
            owner = match[1];
        }
        // The owner is kept across lines, so the bytes are found whether readelf prints them on
        // the owner's row or on a later one.
        const size_t data = line.find("description data:");
        if (!owner.empty() && data != std::string::npos) {
            std::string bytes = line.substr(data + std::strlen("description data:"));
            // readelf separates the bytes with spaces; without them "01 00" becomes "0100".
            bytes.erase(std::remove_if(bytes.begin(), bytes.end(), ::isspace), bytes.end());
            notes[owner] += bytes;
        }
    }
    return notes;
}

// Little-endian UTF-16 for ASCII text only: each character is followed by a zero byte. No
// terminator is added, so the result can also be found inside a longer string.
std::string utf16(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

}  // namespace

TEST(ModuleFiles, ExportOnlyTheImportEntryAndNeedTheCoreBesideThem)
{
    for (const std::string& module : {kModule, kHpModule}) {
        SCOPED_TRACE(module);
        const ChildOutput symbols = runChild({"nm", "-D", "--defined-only", module});
        ASSERT_EQ(symbols.status, 0) << symbols.err;
        std::istringstream lines(symbols.out);
        std::vector<std::string> names;
        std::string line;
        while (std::getline(lines, line)) {
            // The symbol name is the last column of an nm row, after the address and the type
            // letter.
            if (!line.empty()) names.push_back(line.substr(line.rfind(' ') + 1));
        }
        EXPECT_EQ(names, std::vector<std::string>{"xImportEntry"});

        const std::string dynamic = runChild({"readelf", "-d", "--wide", module}).out;
        EXPECT_NE(dynamic.find("(NEEDED)             Shared library: [libZelkorAdobeBase.so]"), std::string::npos)
            << dynamic;
        // The loader replaces $ORIGIN with the directory of the module itself, which is how a
        // module finds the core library in whatever folder both are copied to.
        EXPECT_NE(dynamic.find("(RUNPATH)            Library runpath: [$ORIGIN]"), std::string::npos) << dynamic;
        EXPECT_EQ(dynamic.find("(RPATH)"), std::string::npos);
        // Nothing else of the core library's dependencies is named by the module.
        EXPECT_EQ(dynamic.find("libav"), std::string::npos);
    }
    const std::string core = runChild({"readelf", "-d", "--wide", kCore}).out;
    // This name must equal the NEEDED entry of the modules, since the loader looks for the core
    // under the name recorded there.
    EXPECT_NE(core.find("(SONAME)             Library soname: [libZelkorAdobeBase.so]"), std::string::npos) << core;
}

TEST(ModuleFiles, CoreLibraryExportsExactlyItsExportList)
{
    // The global patterns of the core's version script: C names, and C++ names (demangled) in the
    // extern "C++" block; a trailing * matches any rest.
    std::ifstream map(ZELKOR_CORE_EXPORTS_MAP);
    std::string token;
    std::vector<std::pair<std::string, bool>> patterns;  // (pattern, C++)
    bool global = false;
    bool cplusplus = false;
    // Reads the script word by word, so a pattern counts only as a single word ending in a
    // semicolon. The closing "};" is tested before that rule, or it would be taken for a pattern
    // itself.
    while (map >> token) {
        if (token == "global:") global = true;
        else if (token == "local:") global = false;
        else if (token == "\"C++\"") cplusplus = true;
        else if (token == "};") cplusplus = false;
        else if (global && token.back() == ';') patterns.emplace_back(token.substr(0, token.size() - 1), cplusplus);
    }
    ASSERT_FALSE(patterns.empty());
    auto matches = [](const std::string& pattern, const std::string& name) {
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        return pattern.back() == '*' ? name.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0 : name == pattern;
    };
    const ChildOutput plain = runChild({"nm", "-D", "--defined-only", kCore});
    const ChildOutput demangled = runChild({"nm", "-D", "--defined-only", "-C", kCore});
    ASSERT_EQ(plain.status, 0) << plain.err;
    std::istringstream plainLines(plain.out);
    std::istringstream demangledLines(demangled.out);
    std::string plainLine, demangledLine;
    std::vector<bool> used(patterns.size(), false);
    // Pairs the two listings row by row to get both spellings of a symbol, which needs both runs
    // to print the symbols in the same order.
    while (std::getline(plainLines, plainLine) && std::getline(demangledLines, demangledLine)) {
        // Skips 16 address digits, a space, the type letter and a space: 19 characters, the row
        // layout of a 64-bit library.
        const std::string name = plainLine.substr(19);
        const std::string readable = demangledLine.substr(19);
        const bool mangled = name.rfind("_Z", 0) == 0;
        bool listed = false;
        for (size_t i = 0; i < patterns.size(); ++i) {
            const bool match = matches(patterns[i].first, mangled ? readable : name);
            listed = listed || (match && patterns[i].second == mangled);
            used[i] = used[i] || match;  // a name listed both ways is found under either
        }
        EXPECT_TRUE(listed) << "exported but not listed: " << readable;
    }
    // The opposite direction: a pattern that no exported symbol matched fails as well, so a
    // removed export must also leave the list.
    for (size_t i = 0; i < patterns.size(); ++i) {
        EXPECT_TRUE(used[i]) << "listed but not exported: " << patterns[i].first;
    }
}

TEST(ModuleFiles, NotesCarryThePropertyListImporterCodeAndVersionBlock)
{
    struct Case {
        std::string module;
        std::string displayName;
        std::string fileName;
    };
    const Case cases[] = {{kModule, "Zelkor by Corvantis", "ZelkorAdobe.prm"},
                          {kHpModule, "Zelkor by Corvantis ", "ZelkorAdobeHP.prm"}};
    std::vector<uint8_t> pipls[2];
    for (int i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.module);
        const std::vector<uint8_t> pipl = expectedPipl(c.displayName);
        // 10 bytes of header, then entries of 16 + 4, 16 + 24 and 16 + 8 bytes: 10 + 20 + 40 + 24
        // = 94.
        ASSERT_EQ(pipl.size(), 94u);
        const std::map<std::string, std::string> printed = readelfNotes(c.module);
        EXPECT_EQ(printed.at("PIPL"), hex(pipl));
        EXPECT_EQ(printed.at("IMPT"), "00005a4c");  // two zero bytes, then "ZL"

        // The host's own reader sees the same bytes.
        std::vector<simhost::ModuleNote> notes;
        std::string error;
        ASSERT_TRUE(simhost::readModuleNotes(c.module, notes, error)) << error;
        // Stops here on a wrong count, because the checks below index the notes by position; their
        // order in the file is part of what is tested.
        ASSERT_EQ(notes.size(), 3u);
        EXPECT_EQ(notes[0].owner, "PIPL");
        EXPECT_EQ(notes[0].type, 16000u);
        EXPECT_EQ(notes[0].description, pipl);
        EXPECT_EQ(notes[1].owner, "IMPT");
        EXPECT_EQ(notes[1].type, 1000u);
        EXPECT_EQ(notes[2].owner, "RT_VERSION");
        EXPECT_EQ(hex(notes[2].description), printed.at("RT_VERSION"));
        pipls[i] = notes[0].description;

        // Version block: fixed part 2.0.0.153 (file and product), mask 0x3F, OS 4, dynamic library.
        const std::string block(notes[2].description.begin(), notes[2].description.end());
        const size_t fixed = block.find("\xbd\x04\xef\xfe");
        ASSERT_NE(fixed, std::string::npos);
        uint32_t words[13];
        std::memcpy(words, block.data() + fixed, sizeof words);
        // A version takes two words with 16 bits per part: 2.0 is 0x00020000 and 0.153 is
        // 0x00000099.
        EXPECT_EQ(words[2], 0x00020000u);
        EXPECT_EQ(words[3], 0x00000099u);
        EXPECT_EQ(words[4], 0x00020000u);
        EXPECT_EQ(words[5], 0x00000099u);
        EXPECT_EQ(words[6], 0x3Fu);
        EXPECT_EQ(words[8], 4u);
        EXPECT_EQ(words[9], 2u);
        for (const char* text : {"040904E4", "OriginalFilename", "2.0.0 build 153", "LegalTrademarks2", "Translation"}) {
            // utf16 returns a std::string, so the search uses its full length; a plain char
            // pointer would end at the first zero byte.
            EXPECT_NE(block.find(utf16(text)), std::string::npos) << text;
        }
        EXPECT_NE(block.find(utf16(c.fileName)), std::string::npos);
        EXPECT_NE(block.find("\x09\x04\xe4\x04"), std::string::npos);  // 0x0409, 0x04E4

        simhost::PluginProperties properties;
        ASSERT_TRUE(simhost::parsePluginProperties(pipl, properties, error)) << error;
        // The parsed name has neither length byte nor padding, but keeps the trailing space that
        // tells the second module's name from the first.
        EXPECT_EQ(properties.name, c.displayName);
        EXPECT_EQ(properties.matchName, "Zelkor");
    }
    // The two property lists differ only in the display name's bytes.
    for (size_t i = 0; i < 94; ++i) {
        // The name field starts after the header (10), the kind entry (20) and its own entry's 16
        // leading bytes, at 46, and ends before 70. Its length byte is inside that range and
        // differs too: 19 against 20.
        if (i < 46 || i >= 70) {
            EXPECT_EQ(pipls[0][i], pipls[1][i]) << "byte " << i;
        }
    }
}

TEST(ModuleFiles, HostRefusesFilesWithoutTheNoteSection)
{
    std::vector<simhost::ModuleNote> notes;
    std::string error;
    // The core is a valid ELF file that lacks the section, while the media file below is not ELF
    // at all; the messages must tell the two cases apart.
    EXPECT_FALSE(simhost::readModuleNotes(kCore, notes, error));
    EXPECT_NE(error.find(".note.zelkor"), std::string::npos) << error;
    EXPECT_FALSE(simhost::readModuleNotes(fixture("h264_aac.mp4"), notes, error));
    EXPECT_EQ(error, "not an ELF file");
    std::string why;
    // Loading must fail in the same way as reading the notes, with a null module.
    EXPECT_EQ(simhost::PluginModule::load(kCore, why), nullptr);
}
