/*
 * Picks the text shown after a configuration load, from its status and the file report together.
 * If a missing or unusable file was written anew, the standard message is returned each time. Any
 * other warning passes through a process-wide set that lets each text out once.
 */
#include "importer/ConfigLoadWarning.h"

#include <mutex>
#include <set>

#include "foundation/ConfigFile.h"

namespace {

// The warnings about a file left as it is that were shown in this process.
bool firstTimeTold(const std::string& text) {
    static std::mutex mutex;
    static std::set<std::string>* const told = new std::set<std::string>();  // never destroyed
    std::lock_guard lock(mutex);
    // The whole text is the key, so the same file with a different problem warns again.
    return told->insert(text).second;
}

std::string problemOf(const ConfigFileReport& report) {
    return report.problem.empty() ? std::string("could not be used") : report.problem;
}

std::string leftAsItIs(const ConfigFileReport& report) {
    return "Config.toml " + report.path + " " + problemOf(report) +
           ". It was left as it is, and default values are used until it can be read; the Zelkor log file has the "
           "details.";
}

std::string notCreated(const ConfigFileReport& report) {
    return "Config.toml " + report.path + " does not exist and " + problemOf(report) + ". Default values are used.";
}

}  // namespace

std::string configLoadWarning(ConfigLoadStatus status) {
    // The report belongs to this thread's latest load, so call this on the loading thread before
    // it loads again.
    const ConfigFileReport& report = lastConfigFileReport();
    switch (status) {
        case ConfigLoaded: return {};
        case ConfigFileMissing:
            if (report.written) return configLoadStatusMessage(status);
            break;
        case ConfigMalformed:
        case ConfigReadFailed:
            if (report.written) return configLoadStatusMessage(status);
            break;
        default: break;
    }
    std::string text;
    if (status == ConfigFileMissing)
        text = notCreated(report);
    else if (status == ConfigMalformed || status == ConfigReadFailed)
        text = leftAsItIs(report);
    else
        text = configLoadStatusMessage(status);
    return firstTimeTold(text) ? text : std::string();
}
