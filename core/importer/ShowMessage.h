#pragma once
// The one way the core library shows text to the user: logged, then handed to the host's error suite.
#include <cstdint>
#include <string>

struct imStdParms;

struct StartupMessage {
    std::int32_t eventType = 2;  // 1 information, 2 warning, 3 error
    std::string title;
    std::string text;
};

inline constexpr std::uint32_t kMessageInformation = 1;
inline constexpr std::uint32_t kMessageWarning = 2;
inline constexpr std::uint32_t kMessageError = 3;

// The title of the override notice, which a virtual host run (ZELKOR_VHOST=1) suppresses.
inline constexpr const char kOverrideNoticeTitle[] =
    "Zelkor is overriding the default Adobe importers, it will maximize its use over Adobe";

// Logs the message (warning level for warnings, info otherwise) and shows it through the host's
// error suite when the suite can be acquired. Returns the suite release result (0 when nothing was
// acquired). A null stdParms only logs.
int showMessage(const imStdParms* stdParms, std::uint32_t eventType, const char* title, const char* text);
