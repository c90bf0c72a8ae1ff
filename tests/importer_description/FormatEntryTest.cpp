/*
 * Checks how table rows become the fixed-size entries a host receives. A row goes through
 * copyIndEntry into a pre-filled entry, and the read-back splits the raw bytes into comparable
 * values. The first test does this for the lists of four hosts against the golden table. The
 * second feeds a hand-made row with overlong texts and looks at both the cut fields and the logged
 * warnings.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FormatEntryReadBack.h"
#include "FormatGolden.h"
#include "importer/FileDescription.h"
#include "support/LogCapture.h"

namespace {

zeltest::FormatReadBack copied(std::uint32_t hostApp, const FormatTableEntry& row) {
    HostFormatEntry entry;
    // The fill makes an unwritten byte visible: it stays 0xA5, so restZero turns false or a value
    // comes out wrong.
    std::memset(&entry, 0xA5, sizeof(entry));
    copyIndEntry(&entry, hostApp, row);
    return zeltest::readBackFormat(entry);
}

TEST(FormatEntry, EveryRowReachesTheHostAsTheGoldenTableSays) {
    const auto& golden = zeltest::goldenFormats();
    for (const std::uint32_t host : {kHostAppPremierePro, kHostAppAudition, kHostAppAfterEffects, kHostAppMediaEncoder}) {
        const std::vector<const FormatTableEntry*> list = buildHostFormatList(host, ZelUserConfig{}, false);
        std::size_t index = 0;
        for (const zeltest::GoldenFormat& row : golden) {
            // The index stays put for a row left out of this host's list, so later rows still meet
            // their own entries.
            if (host == kHostAppAfterEffects && row.stillImage) continue;
            ASSERT_LT(index, list.size());
            const zeltest::FormatReadBack r = copied(host, *list[index++]);
            EXPECT_EQ(r.fileType, row.fileType);
            EXPECT_EQ(r.flags, host == kHostAppAudition ? row.flagsAudition : row.flagsPremiere) << row.fileType;
            EXPECT_EQ(r.field8, 0);
            EXPECT_EQ(r.formatName, row.formatName);
            EXPECT_EQ(r.shortName, row.shortName);
            EXPECT_EQ(r.extensions, row.extensions) << row.fileType;
            EXPECT_TRUE(r.restZero) << row.fileType;
        }
        // Catches surplus entries at the end of the list; ASSERT_LT above catches missing ones.
        EXPECT_EQ(index, list.size());
    }
}

TEST(FormatEntry, OverlongNamesAndListsAreCutWithOneWarningEach) {
    zeltest::takeLoggedLines(zlog::debug);
    FormatTableEntry row;
    std::memcpy(row.fileType, "LONG", 5);
    row.name = std::string(280, 'n');  // 300 characters with the suffix
    row.shortName = std::string(20, 's');
    // The double comma is an empty item and must be dropped, as a bare zero would end the list
    // after the first item. The final d is short enough to fit, but nothing may follow once the c
    // item is refused.
    row.extensions = std::string(100, 'a') + ",," + std::string(100, 'b') + "," + std::string(53, 'c') + ",d";
    const zeltest::FormatReadBack r = copied(kHostAppPremierePro, row);
    EXPECT_EQ(r.formatName, std::string(280, 'n').substr(0, 255));
    // 20 + 11 = 31 characters, which leaves the last of the 32 bytes for the zero, so the suffix
    // is cut mid-word.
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
    // x takes 2 bytes with its zero and the y item 253; the closing zero is then the last of the
    // list's 256 bytes.
    row.extensions = "x,," + std::string(252, 'y');
    const zeltest::FormatReadBack full = copied(kHostAppPremierePro, row);
    EXPECT_EQ(full.extensions, (std::vector<std::string>{"x", std::string(252, 'y')}));
    EXPECT_TRUE(zeltest::takeLoggedLines(zlog::debug).empty());
}

}  // namespace
