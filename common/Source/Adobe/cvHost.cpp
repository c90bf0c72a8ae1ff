/*
 * Fills in the identity of a host: product texts, links, flags, colours and credits. Construction
 * leaves the product fields empty; the caller then runs the virtual InitProductInfo and after it
 * InitHostKind, which builds the title from the product name. The free functions turn a host kind,
 * an application id or a Windows version into short texts, and the last one finds the folder of
 * the loaded module.
 */
#include "Adobe/cvHost.h"

#include <cerrno>

#include "Utils/TextConversions.h"
#include "Utils/cvLogging.h"
#include "platform/ModuleFiles.h"

namespace {

// The maker's web site; the paths, query keys and fragment below are fixed.
constexpr const char* makerSite = "https://zelkor.example";

constexpr std::uint32_t productBuildNumber = 153;
constexpr int versionMajor = 2, versionMinor = 0, versionPatch = 0, betaNumber = 1;

// Host names by host kind (ASCII, so one wide literal unit is one UTF-16 unit).
const wchar_t* const hostNames[5] = {L"[[None]]", L"After Effects", L"Premiere Pro", L"Media Encoder", L"Desktop"};

std::string numericVersion() {
    return std::to_string(versionMajor) + "." + std::to_string(versionMinor) + "." + std::to_string(versionPatch);
}

// No Windows version query exists on this platform.
std::optional<WindowsVersion> currentWindowsVersion() { return std::nullopt; }

const char moduleAnchor = 0;  // an object of this module, to find the module's file

}  // namespace

// The qualified call names the base version, the same one a virtual call would reach here, because
// the derived part does not exist yet during base construction.
bexHost::bexHost(int kind, bool flag) : moduleFolder(GetDylibParentFolderPath()), hostKind(kind), constructorFlag(flag) {
    bexHost::InitProductInfo();
    credits.push_back({"wxWidgets", "www.wxwidgets.org", "https://www.wxwidgets.org/"});
}

bexHost::~bexHost() = default;

void bexHost::InitProductInfo() {
    // Both build fields start with all bits set, one unsigned and one signed, until a product
    // supplies its number.
    buildNumber = 0xFFFFFFFF;
    updateBuildNumber = -1;
    productName.clear();
    versionText.clear();
    productAndVersion.clear();
}

void bexHost::InitHostKind() {
    // Cleared first, so that a repeated call after a change of hostKind leaves no flag of the
    // former host set.
    isAfterEffects = isPremierePro = isMediaEncoder = isPremiereProOrMediaEncoder = isOtherHost = false;
    switch (hostKind) {
        case HostKindAfterEffects: isAfterEffects = true; break;
        case HostKindPremierePro: isPremierePro = isPremiereProOrMediaEncoder = true; break;
        case HostKindMediaEncoder: isMediaEncoder = isPremiereProOrMediaEncoder = true; break;
        // The desktop kind 4 lands here together with 0 and out-of-range values, yet still gets
        // its own hostName below.
        default: isOtherHost = true; break;
    }
    // The kind is one of 0 to 4; any other value is named like the unknown host.
    hostName = hostNames[hostKind >= 0 && hostKind < 5 ? hostKind : HostKindUnknown];

    // Indices must stay below the array's 16, since the assignment does not check them. Those not
    // listed (9, 10, 12, 14 and 15) keep their value, black from the initialiser.
    const std::pair<int, ThemeColour> colours[] = {
        {0, {42, 42, 42}},    {1, {155, 155, 155}}, {2, {11, 11, 11}},    {3, {149, 149, 149}},
        {4, {47, 146, 211}},  {5, {16, 192, 32}},   {6, {41, 41, 41}},    {7, {51, 51, 51}},
        {8, {26, 26, 26}},    {11, {255, 255, 255}}, {13, {56, 16, 8}},
    };
    for (const auto& [index, colour] : colours) themeColours[index] = colour;

    titleText = productName + L" for " + hostName;
}

zelHost::~zelHost() = default;

void zelHost::InitProductInfo() {
    buildNumber = productBuildNumber;
    updateBuildNumber = static_cast<int>(productBuildNumber);
    productName = L"Zelkor";
    // Gives "2.0.0beta1"; the links use the plain "2.0.0".
    versionText = utf8ToWstring(numericVersion() + "beta" + std::to_string(betaNumber));
    productAndVersion = productName + L" " + versionText;
    productPageLink = utf8ToWstring(std::string(makerSite) + "/Zelkor/");
    // Must precede userGuideLink, which embeds it. For Premiere Pro the link's query reads
    // version=2.0.0&build=153&os=win10&popup=ZelkorPrPro; os is win10 because no Windows version
    // is available.
    popupName = popupNameForHostKind(hostKind);
    userGuideLink = std::string(makerSite) + "/Zelkor/User_Guide?version=" + numericVersion() +
                    "&build=" + std::to_string(buildNumber) + "&os=" + operatingSystemText(currentWindowsVersion()) +
                    "&popup=" + popupName + "#UserGuideTab";
    changelogArchiveName = "Changelog_Zelkor.zip";
    changelogEntryName = "Zelkor2.txt";
    changelogArchiveLink = std::string(makerSite) + "/Changelog_Zelkor.zip";
    contactLink = ZELKOR_CONTACT_ADDRESS;
    // Appended behind the row from the constructor; a second call on the same object would add it
    // again.
    credits.push_back({"FFmpeg", "ffmpeg.org", "https://ffmpeg.org/"});
    extraContentHeight = 48;
}

std::string operatingSystemText(std::optional<WindowsVersion> version) {
    // Only the low byte of the major version counts. Version 10 with build 19045 gives "win10",
    // with build 22000 "win11", and major 6 gives "win6".
    const std::uint32_t major = version ? static_cast<std::uint8_t>(version->major) : 10;
    if (version && major == 10 && version->build >= 22000) return "win11";
    return "win" + std::to_string(major);
}

const char* popupNameForHostKind(int kind) {
    switch (kind) {
        case HostKindAfterEffects: return "ZelkorAEfx";
        case HostKindPremierePro: return "ZelkorPrPro";
        case HostKindMediaEncoder: return "ZelkorAME";
        case HostKindDesktop: return "ZelkorDesktop";
        default: return "ZelkorUnknown";
    }
}

const char* hostAppDisplayName(std::uint32_t applicationId) {
    switch (applicationId) {
        case 0x5050726F: return "Premiere Pro";   // 'PPro'
        case 0x46585443: return "After Effects";  // 'FXTC'
        case 0x41644175: return "Audition";       // 'AdAu'
        case 0x414D4520: return "Media Encoder";  // 'AME '
        case 1: return "Zelkor Desktop";
        default: return "Unknown";
    }
}

std::wstring GetDylibParentFolderPath() {
    const std::string path = moduleFileName(moduleHandleFromAddress(&moduleAnchor));
    if (path.empty()) {
        traceLogError("GetModuleFileName failed, error = " + std::to_string(errno), "cvHost", "GetDylibParentFolderPath");
        return {};
    }
    const auto separator = path.find_last_of('/');
    // The separator is kept: "/opt/a/lib.so" gives "/opt/a/". A path without a slash gives an
    // empty text.
    return utf8ToWstring(separator == std::string::npos ? std::string() : path.substr(0, separator + 1));
}
