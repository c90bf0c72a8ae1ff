// Host identity: display names, the product fields, titles, flags, links, colours and credits.
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "Adobe/cvHost.h"
#include "Utils/TextConversions.h"

namespace {

// The whole 32-bit id must match: 0x5072456C shares its first two bytes with no listed name's id
// and still has to give "Unknown", as do both ends of the range, 0 and 0xFFFFFFFF.
TEST(HostIdentity, HostAppDisplayNames) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0x5050726F, "Premiere Pro"},  {0x46585443, "After Effects"}, {0x41644175, "Audition"},
        {0x414D4520, "Media Encoder"}, {1, "Zelkor Desktop"},         {0x5072456C, "Unknown"},  // PrEl
        {0, "Unknown"},                {0xFFFFFFFF, "Unknown"},
    };
    // The ids are written in hex above, so a failure prints them the same way.
    for (const auto& [id, name] : cases) EXPECT_STREQ(hostAppDisplayName(id), name) << std::hex << id;
}

// Major version and build decide together, because Windows 11 also reports major version 10. Build
// 22000 must already count as 11 and 19045 must not; a major version other than 10 is put into the
// text as it is, so 6 gives "win6".
TEST(HostIdentity, OperatingSystemText) {
    EXPECT_EQ(operatingSystemText(WindowsVersion{10, 22000}), "win11");
    EXPECT_EQ(operatingSystemText(WindowsVersion{10, 19045}), "win10");
    EXPECT_EQ(operatingSystemText(WindowsVersion{6, 9600}), "win6");
    // 256 + 10 is 266, whose low byte is 10, so this must read like a plain 10 with build 22631.
    EXPECT_EQ(operatingSystemText(WindowsVersion{256 + 10, 22631}), "win11");  // the major version is one byte
    EXPECT_EQ(operatingSystemText(std::nullopt), "win10");
}

// Pins what the base constructor alone sets: the kind, the flag, one credit and the scale. The
// names, the texts and the guide link stay empty, and the build number holds 0xFFFFFFFF, until
// InitProductInfo runs.
TEST(HostIdentity, OnlyConstructedBaseHasEmptyProductFields) {
    bexHost host(HostKindPremierePro, true);
    EXPECT_EQ(host.buildNumber, 0xFFFFFFFFu);
    EXPECT_TRUE(host.productName.empty() && host.versionText.empty() && host.productAndVersion.empty());
    EXPECT_TRUE(host.userGuideLink.empty() && host.titleText.empty() && host.hostName.empty());
    EXPECT_EQ(host.hostKind, HostKindPremierePro);
    EXPECT_TRUE(host.constructorFlag);
    // ASSERT rather than EXPECT: with an empty list the next line would read past its end.
    ASSERT_EQ(host.credits.size(), 1u);
    EXPECT_EQ(host.credits[0].name, "wxWidgets");
    EXPECT_EQ(host.uiScale, 1.0);
    EXPECT_EQ(host.productPicture, nullptr);
}

// The expected folder is canonical, so links in the path are resolved, and it ends in a slash,
// which parent_path leaves off and the test adds back.
TEST(HostIdentity, ModuleFolderIsTheFolderOfTheModuleHoldingTheCode) {
    const std::wstring folder = GetDylibParentFolderPath();
    const auto expected = std::filesystem::canonical(ZELKOR_CORE_LIBRARY_PATH).parent_path().string() + "/";
    EXPECT_EQ(wstringToUtf8(folder), expected);
    EXPECT_EQ(bexHost(0, false).moduleFolder, folder);
}

TEST(HostIdentity, ZelkorProductInfoForPremierePro) {
    std::unique_ptr<bexHost> host = std::make_unique<zelHost>(HostKindPremierePro);
    host->InitProductInfo();  // the derived operation runs through the base
    host->InitHostKind();

    EXPECT_EQ(host->buildNumber, 153u);
    EXPECT_EQ(host->updateBuildNumber, 153);
    EXPECT_EQ(host->productName, L"Zelkor");
    EXPECT_EQ(host->versionText, L"2.0.0beta1");
    EXPECT_EQ(host->productAndVersion, L"Zelkor 2.0.0beta1");
    EXPECT_EQ(host->titleText, L"Zelkor for Premiere Pro");
    EXPECT_EQ(host->hostName, L"Premiere Pro");
    EXPECT_EQ(host->productPageLink, L"https://zelkor.example/Zelkor/");
    // The link carries the plain "2.0.0", not the "2.0.0beta1" of versionText, along with build
    // 153 and the popup name that belongs to Premiere Pro.
    EXPECT_EQ(host->userGuideLink,
              "https://zelkor.example/Zelkor/User_Guide?version=2.0.0&build=153&os=win10&popup=ZelkorPrPro"
              "#UserGuideTab");
    EXPECT_EQ(host->contactLink, "https://zelkor.example/contact/");
    EXPECT_EQ(host->changelogArchiveLink, "https://zelkor.example/Changelog_Zelkor.zip");
    EXPECT_EQ(host->changelogArchiveName, "Changelog_Zelkor.zip");
    EXPECT_EQ(host->changelogEntryName, "Zelkor2.txt");
    EXPECT_EQ(host->extraContentHeight, 48);
    EXPECT_TRUE(host->windowTitle.empty());  // the GUI's own title is set by its user

    // Order matters in this comparison: the wxWidgets entry that the base constructor already
    // holds comes first, then FFmpeg.
    const std::vector<CreditEntry> credits = {{"wxWidgets", "www.wxwidgets.org", "https://www.wxwidgets.org/"},
                                              {"FFmpeg", "ffmpeg.org", "https://ffmpeg.org/"}};
    EXPECT_EQ(host->credits, credits);

    const std::array<ThemeColour, 16> colours = {{{42, 42, 42},   {155, 155, 155}, {11, 11, 11},  {149, 149, 149},
                                                  {47, 146, 211}, {16, 192, 32},   {41, 41, 41},  {51, 51, 51},
                                                  {26, 26, 26},   {0, 0, 0},       {0, 0, 0},     {255, 255, 255},
                                                  {0, 0, 0},      {56, 16, 8},     {0, 0, 0},     {0, 0, 0}}};
    EXPECT_EQ(host->themeColours, colours);
}

// Kinds 2 and 3 each set their own flag and the shared fourth one; kinds 0 and 4 both count as
// other, though their titles and popup names differ.
TEST(HostIdentity, TitleFlagsAndPopupNameForEveryHostKind) {
    struct Case {
        int kind;
        const wchar_t* title;
        const char* popup;
        std::array<bool, 5> flags;  // AE, PrPro, AME, PrPro or AME, other
    };
    const Case cases[] = {
        {0, L"Zelkor for [[None]]", "ZelkorUnknown", {false, false, false, false, true}},
        {1, L"Zelkor for After Effects", "ZelkorAEfx", {true, false, false, false, false}},
        {2, L"Zelkor for Premiere Pro", "ZelkorPrPro", {false, true, false, true, false}},
        {3, L"Zelkor for Media Encoder", "ZelkorAME", {false, false, true, true, false}},
        {4, L"Zelkor for Desktop", "ZelkorDesktop", {false, false, false, false, true}},
    };
    for (const auto& c : cases) {
        // A fresh object for each kind, so no title or flag can carry over from the kind before.
        zelHostWX host;  // the desktop program sets the kind before the two initialisers
        host.hostKind = c.kind;
        host.InitProductInfo();
        host.InitHostKind();
        EXPECT_EQ(host.titleText, c.title) << c.kind;
        EXPECT_EQ(host.popupName, c.popup) << c.kind;
        // Only the tail is compared, since the kind shows up there as the popup name; the Premiere
        // Pro test checks the link in full.
        EXPECT_TRUE(host.userGuideLink.ends_with(std::string("&popup=") + c.popup + "#UserGuideTab")) << c.kind;
        // The order must match Case::flags. Comparing the whole array also catches a flag that is
        // set when it should not be.
        const std::array<bool, 5> flags = {host.isAfterEffects, host.isPremierePro, host.isMediaEncoder,
                                           host.isPremiereProOrMediaEncoder, host.isOtherHost};
        EXPECT_EQ(flags, c.flags) << c.kind;
    }
}

// 7 lies beyond the highest kind tested above, 4, and must give the same name, popup and flag as
// kind 0.
TEST(HostIdentity, KindOutsideTheTableIsNamedAsUnknown) {
    zelHost host(7);
    host.InitProductInfo();
    host.InitHostKind();
    EXPECT_EQ(host.hostName, L"[[None]]");
    EXPECT_TRUE(host.isOtherHost);
    EXPECT_EQ(host.popupName, "ZelkorUnknown");
}

}  // namespace
