#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FormatGolden.h"
#include "importer/FileDescription.h"
#include "support/LogCapture.h"

namespace {

// The host's view of one 764-byte entry, read back byte by byte.
struct ReadBack {
    std::string fileType;
    std::int32_t flags = 0;
    std::int32_t field8 = 0;
    std::string formatName;
    std::string shortName;
    std::vector<std::string> extensions;
    bool restZero = true;  // every byte after the list's empty item, and after each name, is zero
};

ReadBack readBack(const unsigned char (&bytes)[764]) {
    ReadBack r;
    for (int i = 0; i < 4; ++i) r.fileType += static_cast<char>(bytes[i]);  // first character in the lowest byte
    std::memcpy(&r.flags, bytes + 4, 4);
    std::memcpy(&r.field8, bytes + 8, 4);
    const auto text = [&](std::size_t offset, std::size_t size) {
        const char* start = reinterpret_cast<const char*>(bytes + offset);
        const std::size_t length = strnlen(start, size);
        for (std::size_t i = length; i < size; ++i) r.restZero = r.restZero && bytes[offset + i] == 0;
        return std::string(start, length);
    };
    r.formatName = text(12, 256);
    r.shortName = text(268, 32);
    std::size_t at = 300;
    while (at < 556 && bytes[at] != 0) {
        const std::string item(reinterpret_cast<const char*>(bytes + at), strnlen(reinterpret_cast<const char*>(bytes + at), 556 - at));
        r.extensions.push_back(item);
        at += item.size() + 1;
    }
    for (std::size_t i = at; i < 764; ++i) r.restZero = r.restZero && bytes[i] == 0;
    return r;
}

ReadBack copied(std::uint32_t hostApp, const FormatTableEntry& row) {
    HostFormatEntry entry;
    std::memset(&entry, 0xA5, sizeof(entry));
    copyIndEntry(&entry, hostApp, row);
    unsigned char bytes[764];
    std::memcpy(bytes, &entry, sizeof(bytes));
    return readBack(bytes);
}

TEST(FormatEntry, EveryRowReachesTheHostAsTheGoldenTableSays) {
    const auto& golden = zeltest::goldenFormats();
    for (const std::uint32_t host : {kHostAppPremierePro, kHostAppAudition, kHostAppAfterEffects, kHostAppMediaEncoder}) {
        const std::vector<const FormatTableEntry*> list = buildHostFormatList(host, ZelUserConfig{}, false);
        std::size_t index = 0;
        for (const zeltest::GoldenFormat& row : golden) {
            if (host == kHostAppAfterEffects && row.stillImage) continue;
            ASSERT_LT(index, list.size());
            const ReadBack r = copied(host, *list[index++]);
            EXPECT_EQ(r.fileType, row.fileType);
            EXPECT_EQ(r.flags, host == kHostAppAudition ? row.flagsAudition : row.flagsPremiere) << row.fileType;
            EXPECT_EQ(r.field8, 0);
            EXPECT_EQ(r.formatName, row.formatName);
            EXPECT_EQ(r.shortName, row.shortName);
            EXPECT_EQ(r.extensions, row.extensions) << row.fileType;
            EXPECT_TRUE(r.restZero) << row.fileType;
        }
        EXPECT_EQ(index, list.size());
    }
}

TEST(FormatEntry, OverlongNamesAndListsAreCutWithOneWarningEach) {
    zeltest::takeLoggedLines(zlog::debug);
    FormatTableEntry row;
    std::memcpy(row.fileType, "LONG", 5);
    row.name = std::string(280, 'n');  // 300 characters with the suffix
    row.shortName = std::string(20, 's');
    row.extensions = std::string(100, 'a') + ",," + std::string(100, 'b') + "," + std::string(53, 'c') + ",d";
    const ReadBack r = copied(kHostAppPremierePro, row);
    EXPECT_EQ(r.formatName, std::string(280, 'n').substr(0, 255));
    EXPECT_EQ(r.shortName, std::string(20, 's') + " by Corvant");
    // 101 + 101 bytes are used; the 53-character item no longer fits within 254 - 202 and ends the list.
    EXPECT_EQ(r.extensions, (std::vector<std::string>{std::string(100, 'a'), std::string(100, 'b')}));
    EXPECT_TRUE(r.restZero);
    const auto lines = zeltest::takeLoggedLines(zlog::debug);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message, "Adobe format name truncated while registering '" + row.extensions + "'");
    EXPECT_EQ(lines[1].message, "Adobe short format name truncated while registering '" + row.extensions + "'");
    EXPECT_EQ(lines[2].message, "Adobe extension list truncated while registering '" + row.extensions + "'");
    for (const auto& line : lines) {
        EXPECT_EQ(line.severity, zlog::warning);
        EXPECT_EQ(line.function, "copyIndEntry");
    }

    // An item that exactly fills the list (254 bytes and its zero, then the closing empty item) fits.
    row.name = "n";
    row.shortName = "s";
    row.extensions = "x,," + std::string(252, 'y');
    const ReadBack full = copied(kHostAppPremierePro, row);
    EXPECT_EQ(full.extensions, (std::vector<std::string>{"x", std::string(252, 'y')}));
    EXPECT_TRUE(zeltest::takeLoggedLines(zlog::debug).empty());
}

}  // namespace
