/*
 * Fills the record with which the importer introduces itself to the host, mainly its priority and
 * whether the host may cache its frames, and logs the cache choice.
 */
#include <cstring>

#include "foundation/EnvSwitches.h"
#include "foundation/Logger.h"
#include "importer/FileDescription.h"
#include "importer/FilenameOptions.h"

std::int32_t NerithInit(const imStdParms* stdParms, HostImporterInfo* info, const ZelUserConfig& config,
                        bool highPriority) {
    if (info == nullptr) return imOtherErr;
    // highPriority is tested first, so that module gets 101 whatever the configuration says.
    const std::int32_t priority = highPriority ? 101 : config.overrideAdobe ? 100 : -100;
    const bool cacheEnabled = adobePpixCacheEnabled();
    std::memset(info->bytes8to15, 0, sizeof(info->bytes8to15));
    info->field36 = 1;
    info->dontCache = cacheEnabled ? 0 : 1;
    std::memset(info->bytes44to51, 0, sizeof(info->bytes44to51));
    info->priority = priority;
    info->field64 = 0;
    // The field is written only for interface versions above 5; keep the write inside this test.
    if (hostInterfaceVersion(stdParms) > 5) info->field72 = 0;
    // The environment is read again only when the line will be logged.
    if (zlog::accepts(zlog::info)) {
        const std::string raw = getEnvString("ZELKOR_ADOBE_PPIX_CACHE");
        ZEL_LOG_INFO("[PERF] importer dontCache={} adobe_ppix_cache_enabled={} env_ZELKOR_ADOBE_PPIX_CACHE={}",
                     info->dontCache, cacheEnabled, raw.empty() ? std::string("<unset>") : escapeLogFieldText(raw));
    }
    return imNoErr;
}
