#pragma once
// The start-up environment: everything the core library sets up at the first importer call of the
// process (configuration, log level and logger, host identity, telemetry destination, the decision
// whether the importer runs in this host) and the start-up message queue.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Logger.h"
#include "foundation/ZelUserConfig.h"
#include "importer/ShowMessage.h"
#include "importer/hostsdk/HostSdk.h"

enum HostCompatibility : std::int32_t {
    HostTooOld = 0,
    HostSupported = 1,
    HostNewerThanTested = 2,  // still runs
    HostTooRecent = 3,
    HostUnknownApplication = 4,
};

// One row of the host version table; kAnyVersion stands for any value of a component.
inline constexpr std::uint32_t kAnyVersion = 0xFFFFFFFFu;
struct HostVersionRow {
    std::uint32_t code;
    std::uint32_t minimum[3];
    std::uint32_t highestTested[3];
    std::uint32_t highestAllowed[3];
};
extern const std::array<HostVersionRow, 4> hostVersionTable;

// The compatibility of a host application and version with this importer.
HostCompatibility checkHostVersion(std::uint32_t code, const std::uint32_t version[3]) noexcept;

// "Media Encoder", "Audition", "After Effects", "Premiere Pro", else "App".
std::string hostAppName(std::uint32_t code);

struct ParsedLogLevel {
    zlog::Severity severity = zlog::none;
    bool valid = false;
};
// Names (any letter case) and decimal numbers of log levels; anything else is invalid.
ParsedLogLevel parseLogLevel(std::string text);

struct ResolvedLogLevel {
    zlog::Severity severity = zlog::info;
    const char* sourceName = "beta_default";
};
// ZELKOR_LOG_LEVEL (read on every call) when set and valid, else debug when the configuration's
// debugLogs is on, else info.
ResolvedLogLevel resolveLogLevel(const ZelUserConfig& config);

// Reads the host application code and version through the host's application info suite; both
// stay as they were when the suite is unavailable.
void queryHostAppInfo(const imStdParms* stdParms, std::uint32_t* code, std::uint32_t version[3]);

// The product page named in the host compatibility notices.
inline constexpr const char kProductPageAddress[] = "https://zelkor.example/Zelkor/";

class ZelStartupEnv {
public:
    // Builds the environment: configuration, log level, host identity, logger, telemetry
    // destination, diagnostics and the host check. stdParms may be null (no host suites).
    explicit ZelStartupEnv(const imStdParms* stdParms);
    ZelStartupEnv(const ZelStartupEnv&) = delete;
    ZelStartupEnv& operator=(const ZelStartupEnv&) = delete;

    // Shows the start-up notices, and queues the ones that wait for the first frame or audio
    // request. The caller holds messageMutex.
    void generateStartupMessages(const imStdParms* stdParms);

    std::int32_t hostCompatibility = HostSupported;
    ZelUserConfig config;
    std::uint32_t hostApp = 0;
    std::uint32_t hostVersion[3] = {0, 0, 0};
    std::int32_t importerVersion[3] = {0, 0, 0};
    std::atomic<bool> disabled{false};
    // Set once nothing is left to show: the notices were generated and the queue is empty.
    // Written under messageMutex; also read without it as a quick test.
    std::atomic<bool> startupMessagesShown{false};
    std::vector<StartupMessage> messageQueue;
    std::mutex messageMutex;
    // The notices are generated once per process (guarded by messageMutex).
    bool startupMessagesGenerated = false;
};

// The notices of generateStartupMessages as data, for the environment's facts, in order; the
// entries with queued set wait for the first frame or audio request. Also writes the log lines.
struct PlannedStartupMessage {
    StartupMessage message;
    bool queued = false;
};
std::vector<PlannedStartupMessage> planStartupMessages(const ZelUserConfig& config, std::int32_t hostCompatibility,
                                                       std::uint32_t hostApp, const std::uint32_t hostVersion[3],
                                                       const std::int32_t importerVersion[3]);
