// The start-up notices: a disabled importer, an incompatible or untested host, risky settings.
#include <fmt/format.h>

#include "importer/StartupEnvironment.h"

namespace {

constexpr const char kFunction[] = "ZelStartupEnv::generateStartupMessages";

// The template is joined together at run time, so it needs fmt::runtime and no compiler checks it.
// It must hold exactly the seven placeholders both callers use: host name, three host version
// parts, three importer version parts. The product page address becomes part of the template too,
// so a brace in it would be read as a placeholder.
std::string compatibilityText(const std::string& format, std::uint32_t hostApp, const std::uint32_t hostVersion[3],
                              const std::int32_t importerVersion[3]) {
    return fmt::format(fmt::runtime(format), hostAppName(hostApp), hostVersion[0], hostVersion[1], hostVersion[2],
                       importerVersion[0], importerVersion[1], importerVersion[2]);
}

}  // namespace

// Builds the list without showing anything; the order of the entries is the order in which
// generateStartupMessages handles them. hostCompatibility holds one value, so at most one
// compatibility notice is planned, but the override and cache notices can follow it.
std::vector<PlannedStartupMessage> planStartupMessages(const ZelUserConfig& config, std::int32_t hostCompatibility,
                                                       std::uint32_t hostApp, const std::uint32_t hostVersion[3],
                                                       const std::int32_t importerVersion[3]) {
    std::vector<PlannedStartupMessage> plan;
    // Each notice is a warning; queued marks one that goes to messageQueue instead of being shown
    // at once.
    auto add = [&plan](std::string title, std::string text, bool queued = false) {
        plan.push_back({StartupMessage{static_cast<std::int32_t>(kMessageWarning), std::move(title), std::move(text)},
                        queued});
    };
    // Returns before the other checks, so a disabled importer gives this one notice even on an
    // incompatible host.
    if (config.disable) {
        ZEL_LOG_FN(zlog::warning, kFunction, "Zelkor has been disabled in the configuration file");
        add("Zelkor is disabled, you can enable it again in the Zelkor Desktop Settings application", "");
        return plan;
    }
    // Only the log line differs between the three cases; they share the notice planned below.
    switch (hostCompatibility) {
    case HostTooOld:
        ZEL_LOG_FN(zlog::error, kFunction, "This version of Adobe ({}) is too old {}.{}.{}", hostApp, hostVersion[0],
                   hostVersion[1], hostVersion[2]);
        break;
    case HostTooRecent:
        ZEL_LOG_FN(zlog::error, kFunction, "This version of Adobe ({}) is too recent {}.{}.{}", hostApp,
                   hostVersion[0], hostVersion[1], hostVersion[2]);
        break;
    case HostUnknownApplication:
        ZEL_LOG_FN(zlog::error, kFunction, "Unsupported host {} {}.{}.{}", hostApp, hostVersion[0], hostVersion[1],
                   hostVersion[2]);
        break;
    default: break;
    }
    if (hostCompatibility == HostTooOld || hostCompatibility == HostTooRecent ||
        hostCompatibility == HostUnknownApplication) {
        add("Zelkor is disabled",
            compatibilityText("This version of Adobe {} ({}.{}.{}) is not compatible with Zelkor {}.{}.{}. Please "
                              "check " +
                                  std::string(kProductPageAddress) + " for an update supporting this version",
                              hostApp, hostVersion, importerVersion));
    }
    // The importer still works here, so the text warns of the next major version. For Media
    // Encoder this notice is queued, for other hosts it is shown directly.
    if (hostCompatibility == HostNewerThanTested) {
        add(fmt::format("Zelkor wasn't tested with this version of Adobe {}, please check for Zelkor updates",
                        hostAppName(hostApp)),
            compatibilityText("This version of Adobe {} ({}.{}.{}) has not been tested with Zelkor {}.{}.{} and will "
                              "be disabled for the next major Adobe update. Please check " +
                                  std::string(kProductPageAddress) + " for an update supporting this new version",
                              hostApp, hostVersion, importerVersion),
            hostApp == kHostAppMediaEncoder);
    }
    if (config.overrideAdobe) {
        ZEL_LOG_FN(zlog::info, kFunction, "Zelkor will override default Adobe importers");
        add(kOverrideNoticeTitle, "You can disable this option in Zelkor Desktop Settings application");
    }
    // The limit itself is accepted: 100 plans nothing, 101 plans the notice.
    if (config.maxFrameCacheSize > 100) {
        add("'maxFrameCacheSize' is set to a high value in Zelkor settings, expect high memory usage",
            "To revert this value back to the default, open Zelkor Desktop Settings and click 'Reset factory "
            "settings'");
    }
    return plan;
}

void ZelStartupEnv::generateStartupMessages(const imStdParms* stdParms) {
    // The loop keeps the returned list alive to its end, so the string pointers passed to
    // showMessage stay valid during the call, and a queued message can be moved out.
    for (PlannedStartupMessage& planned : planStartupMessages(config, hostCompatibility, hostApp, hostVersion,
                                                              importerVersion)) {
        if (planned.queued) {
            messageQueue.push_back(std::move(planned.message));
        } else {
            showMessage(stdParms, static_cast<std::uint32_t>(planned.message.eventType), planned.message.title.c_str(),
                        planned.message.text.c_str());
        }
    }
}
