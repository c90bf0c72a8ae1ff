/*
 * Builds the start-up environment and decides whether the importer runs in this host. The
 * constructor's order follows its dependencies: the configuration yields the log level and file
 * size, the host query yields the label and version, and only then can the logger start.
 * Telemetry, GPU status and diagnostics come next, and the host check is last. The version table
 * and log level functions hold no changing state and serve as the constructor's decision steps.
 */
#include "importer/StartupEnvironment.h"

#include <charconv>
#include <cstdlib>

#include "Adobe/cvHost.h"
#include "foundation/ConfigFile.h"
#include "foundation/EnvSwitches.h"
#include "foundation/GpuDecodeStatus.h"
#include "foundation/LoggerSetup.h"
#include "foundation/StartupDiagnostics.h"
#include "foundation/SupportFrameTelemetry.h"
#include "importer/ConfigLoadWarning.h"

// Each row gives the code, the minimum, the highest tested and the highest allowed version. With
// 27 and 28 as majors and free lower components, any 27.x is tested, any 28.x is merely allowed
// and 29.0.0 is refused.
const std::array<HostVersionRow, 4> hostVersionTable = {{
    {kHostAppAfterEffects, {16, 0, 0}, {27, kAnyVersion, kAnyVersion}, {28, kAnyVersion, kAnyVersion}},
    {kHostAppPremierePro, {13, 0, 0}, {27, kAnyVersion, kAnyVersion}, {28, kAnyVersion, kAnyVersion}},
    {kHostAppMediaEncoder, {13, 0, 0}, {27, kAnyVersion, kAnyVersion}, {28, kAnyVersion, kAnyVersion}},
    {kHostAppAudition, {14, 0, 0}, {27, kAnyVersion, kAnyVersion}, {28, kAnyVersion, kAnyVersion}},
}};

namespace {

// -1, 0 or 1 as a is below, equal to or above b, major first; a table component of kAnyVersion
// is never exceeded, so it matches everything at or below it.
int compareVersion(const std::uint32_t a[3], const std::uint32_t b[3]) noexcept {
    // The first component that differs decides, so 13.0.5 is below 14.0.0 whatever follows the
    // major.
    for (int i = 0; i < 3; ++i) {
        if (a[i] < b[i]) return -1;
        if (a[i] > b[i]) return 1;
    }
    return 0;
}

}  // namespace

HostCompatibility checkHostVersion(std::uint32_t code, const std::uint32_t version[3]) noexcept {
    for (const HostVersionRow& row : hostVersionTable) {
        if (row.code != code) continue;
        if (compareVersion(version, row.minimum) < 0) return HostTooOld;
        // Must come before the tested limit: a version above the allowed one is above the tested
        // one too, and would otherwise be reported as HostNewerThanTested and run.
        if (compareVersion(version, row.highestAllowed) > 0) return HostTooRecent;
        if (compareVersion(version, row.highestTested) > 0) return HostNewerThanTested;
        return HostSupported;
    }
    return HostUnknownApplication;
}

std::string hostAppName(std::uint32_t code) {
    switch (code) {
    case kHostAppMediaEncoder: return "Media Encoder";
    case kHostAppAudition: return "Audition";
    case kHostAppAfterEffects: return "After Effects";
    case kHostAppPremierePro: return "Premiere Pro";
    default: return "App";
    }
}

ParsedLogLevel parseLogLevel(std::string text) {
    // Lowers ASCII letters only, so the result does not depend on the locale.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (text == "none" || text == "off") return {zlog::none, true};
    if (text == "fatal") return {zlog::fatal, true};
    if (text == "error") return {zlog::error, true};
    if (text == "warn" || text == "warning") return {zlog::warning, true};
    if (text == "info") return {zlog::info, true};
    if (text == "debug") return {zlog::debug, true};
    if (text == "verbose" || text == "trace") return {zlog::verbose, true};
    // Digits only, so "-5" and "5 " are invalid and the cast to unsigned below never sees a
    // negative number.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return {};
    // Digits that do not fit a 32-bit number are invalid.
    std::int32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) return {};
    return {severityFromNumber(static_cast<unsigned>(number)), true};
}

ResolvedLogLevel resolveLogLevel(const ZelUserConfig& config) {
    const std::string fromEnvironment = getEnvString("ZELKOR_LOG_LEVEL");
    if (!fromEnvironment.empty()) {
        const ParsedLogLevel parsed = parseLogLevel(fromEnvironment);
        // A value that is set but cannot be parsed is ignored, and the configuration decides as if
        // it were unset.
        if (parsed.valid) return {parsed.severity, "environment"};
    }
    if (config.debugLogs) return {zlog::debug, "user_config"};
    return {zlog::info, "beta_default"};
}

ZelStartupEnv::ZelStartupEnv(const imStdParms* stdParms) {
    // Config.toml is read before the logger exists (it gives the log's level and size): its lines
    // are kept and written once the logger is there.
    struct EarlyLogLines {
        EarlyLogLines() { zlog::startEarlyCapture(); }
        // Ends the capture if an exception leaves the constructor early. On the normal path it
        // runs after the explicit call below, so finishEarlyCapture has to tolerate a second call.
        ~EarlyLogLines() { zlog::finishEarlyCapture(); }
    } earlyLines;
    ConfigLoadStatus status = ConfigLoaded;
    config = loadZelUserConfig(ConfigWriteBackAlways, &status);
    const ResolvedLogLevel level = resolveLogLevel(config);
    if (static_cast<std::uint32_t>(status) >= 2) {
        const std::string warning = configLoadWarning(status);
        // Shown before the logger is initialized, so the log line written by showMessage falls
        // within the early capture.
        if (!warning.empty()) showMessage(stdParms, kMessageWarning, "Failed to load Zelkor configuration", warning.c_str());
    }
    // Must precede the logger, which takes the label and version. Without the host's suite both
    // members keep their initial zeros.
    queryHostAppInfo(stdParms, &hostApp, hostVersion);
    const std::string hostLabel = hostAppDisplayName(hostApp);
    InitializeLogger(level.severity, hostLabel, config.maxLogFileSizeMB, hostVersion[0], hostVersion[1],
                     hostVersion[2]);
    zlog::finishEarlyCapture();
    configureSupportFrameTelemetry(config.debugLogs, supportTelemetryFolder(), hostLabel);
    setGpuDecodeStatusHost(hostLabel);
    importerVersion[0] = kZelkorVersionMajor;
    importerVersion[1] = kZelkorVersionMinor;
    importerVersion[2] = kZelkorVersionPatch;
    // Built only when it is logged: it queries the processor, memory, drives and adapters.
    ZEL_LOG_FN(zlog::info, "ZelStartupEnv::ZelStartupEnv", "{}",
               buildStartupDiagnostics(static_cast<int>(level.severity), level.sourceName));
    // Leaves before the host check, so hostCompatibility stays at its initial HostSupported and
    // says nothing about the host in this case.
    if (config.disable) {
        disabled = true;
        return;
    }
    hostCompatibility = checkHostVersion(hostApp, hostVersion);
    // A host newer than tested still runs; too old, too recent and unknown applications disable
    // the importer.
    disabled = hostCompatibility != HostSupported && hostCompatibility != HostNewerThanTested;
}
