/*
 * Logs a user message, then passes it to the host's error suite if that can be acquired. An
 * unavailable suite is not reported as a failure: the result is 0.
 */
#include "importer/ShowMessage.h"

#include <cstring>

#include "foundation/EnvSwitches.h"
#include "foundation/Logger.h"
#include "importer/hostsdk/HostSdk.h"

int showMessage(const imStdParms* stdParms, std::uint32_t eventType, const char* title, const char* text) {
    title = title ? title : "";
    text = text ? text : "";
    // Returns ahead of the log call, so a suppressed notice leaves no log entry either.
    if (getEnvString("ZELKOR_VHOST") == "1" && std::strcmp(title, kOverrideNoticeTitle) == 0) return 0;
    ZEL_LOG_FN(eventType == kMessageWarning ? zlog::warning : zlog::info, "showMessage",
               "User Message\nTITLE:   {}\nMESSAGE: {}", title, text);
    HostBasicSuite* basic = hostBasicSuite(stdParms);
    if (!basic || !basic->acquireSuite) return 0;
    const void* suite = nullptr;
    if (basic->acquireSuite(kHostErrorSuiteName, kHostErrorSuiteVersion, &suite) != kHostSuiteNoError || !suite) {
        return 0;
    }
    const auto* errorSuite = static_cast<const HostErrorSuite*>(suite);
    if (errorSuite->setEventString) errorSuite->setEventString(eventType, title, text);
    // Balances the successful acquire above, even when setEventString is null and nothing was
    // shown.
    return basic->releaseSuite ? basic->releaseSuite(kHostErrorSuiteName, kHostErrorSuiteVersion) : 0;
}
