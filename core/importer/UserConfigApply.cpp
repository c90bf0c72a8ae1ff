/*
 * Pushes the changeable settings into the running logger, telemetry writer and frame cache.
 */
#include "importer/UserConfigApply.h"

#include <mutex>

#include "foundation/SupportFrameTelemetry.h"
#include "importer/FrameCacheConfig.h"
#include "importer/StartupEnvironment.h"

void applyUserConfig(const ZelUserConfig& config) {
    if (zlog::Logger* logger = zlog::processLogger()) logger->setMaxSeverity(resolveLogLevel(config).severity);
    {
        // The writer's lock is released before the cache settings are applied.
        SupportFrameTelemetryWriter& writer = SupportFrameTelemetryWriter::instance();
        std::lock_guard lock(writer.mutex);
        writer.setEnabled(config.debugLogs);
    }
    applyFrameCacheConfig(config);
}
