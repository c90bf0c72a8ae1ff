#pragma once
// Host identity: which product this is, which host application it serves, how its windows are
// titled and coloured, its web links and its credits. bexHost holds the fields and the
// host-dependent part, zelHost fills in this product's values, and the desktop program uses
// zelHostWX. Wide texts hold UTF-16 code units.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The maker's contact page, named at the end of the messages that invite the user to report a file.
// A literal, so that message texts can be joined with it at compile time.
#define ZELKOR_CONTACT_ADDRESS "https://zelkor.example/contact/"

// The host application; the same values travel in the settings pop-up request's "host" member.
enum HostKind : int {
    HostKindUnknown = 0,
    HostKindAfterEffects = 1,
    HostKindPremierePro = 2,  // Premiere Elements too
    HostKindMediaEncoder = 3,
    HostKindDesktop = 4,      // the desktop program itself
};

// One row of the credits list.
struct CreditEntry {
    std::string name;      // project name
    std::string siteText;  // the project's web address as display text
    std::string link;
    bool operator==(const CreditEntry&) const = default;
};

struct ThemeColour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const ThemeColour&) const = default;
};

class bexHost {
public:
    // Records the module folder, empties the product fields and adds the wxWidgets credits row.
    // Does not call the virtual InitProductInfo: callers do, then InitHostKind.
    bexHost(int hostKind, bool flag);
    virtual void InitProductInfo();
    virtual ~bexHost();
    bexHost(const bexHost&) = default;
    bexHost& operator=(const bexHost&) = default;

    // Host flags, host name, theme colours and title text from the host kind and product name.
    void InitHostKind();

    std::wstring moduleFolder;              // with its trailing separator
    std::uint32_t buildNumber = 0xFFFFFFFF;
    std::wstring productName;
    std::wstring versionText;
    std::wstring productAndVersion;         // product name, a blank, version text
    std::wstring productPageLink;
    std::string changelogArchiveName;
    std::string changelogEntryName;
    std::string changelogArchiveLink;
    std::string userGuideLink;
    std::string contactLink;
    std::vector<CreditEntry> credits;
    int hostKind = HostKindUnknown;
    std::wstring titleText;                 // composed by InitHostKind: "Zelkor for Premiere Pro"
    bool isAfterEffects = false;
    bool isPremierePro = false;
    bool isMediaEncoder = false;
    bool isPremiereProOrMediaEncoder = false;
    bool isOtherHost = false;
    bool constructorFlag = false;           // the constructor's second argument
    std::wstring hostName;
    std::array<ThemeColour, 16> themeColours{};

    // Read and written by the desktop program.
    int updateBuildNumber = -1;             // the build number as the update comparison reads it
    std::wstring windowTitle;               // the GUI's own window title, set by its user
    std::string popupName;                  // the user-guide link's pop-up name
    std::wstring updateFolder;              // written by the update check
    int extraContentHeight = 0;             // pixels
    double uiScale = 1.0;
    const unsigned char* productPicture = nullptr;  // bytes of an image file, not owned
    std::size_t productPictureSize = 0;
};

class zelHost : public bexHost {
public:
    explicit zelHost(int hostKind = HostKindUnknown, bool flag = false) : bexHost(hostKind, flag) {}
    // Zelkor's product name, version, build, links, pop-up name and the FFmpeg credits row.
    void InitProductInfo() override;
    ~zelHost() override;
};

// The desktop program's host identity.
class zelHostWX : public zelHost {
public:
    zelHostWX() : zelHost(HostKindUnknown, false) {}
};

// The Windows version as RtlGetVersion reports it.
struct WindowsVersion {
    std::uint32_t major = 0;
    std::uint32_t build = 0;
};

// "win11" for 10.x with build 22000 or later, else "win" and the major version; without a version
// (the query is unavailable) the major version is taken as 10.
std::string operatingSystemText(std::optional<WindowsVersion> version);

// The user-guide pop-up name of a host kind ("ZelkorPrPro", ..., "ZelkorUnknown").
const char* popupNameForHostKind(int hostKind);

// The host application's display name for an application id (a four-character code read as a
// big-endian number, or 1 for the desktop program): "Premiere Pro", ..., "Unknown".
const char* hostAppDisplayName(std::uint32_t applicationId);

// The folder of the module that contains this code, with its trailing separator.
std::wstring GetDylibParentFolderPath();
