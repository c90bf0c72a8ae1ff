/*
 * Answers the host's preferences request in one of two ways. On a first import it fills the host's
 * buffer with a default block, which takes one call for the size and one for the data. Otherwise
 * it opens the settings pop-up with the start-up configuration as text, then loads the
 * configuration again and applies it.
 */
#include "importer/SettingsSelector.h"

#include <cstring>

#include "Adobe/cvHost.h"
#include "foundation/ConfigFile.h"
#include "foundation/ConfigToml.h"
#include "Popup/PopupClient.h"
#include "importer/StartupEnvironment.h"
#include "importer/UserConfigApply.h"
#include "importer/ZelkorPrivateData.h"

int hostKindForAppCode(std::uint32_t code) noexcept {
    switch (code) {
    case kHostAppMediaEncoder: return HostKindMediaEncoder;
    case kHostAppPremierePro:
    case kHostAppPremiereElements: return HostKindPremierePro;
    case kHostAppAfterEffects: return HostKindAfterEffects;
    default: return HostKindUnknown;
    }
}

namespace {

// First import of a clip: the host asks for the length, then hands a buffer for the block. A
// buffer shorter than the block (or none) gets the length again and no write.
int writeDefaultPrefs(HostPrefsRecord& record) {
    // The cast keeps the comparison signed, so a negative length also counts as too short and gets
    // the size answer.
    if (record.prefsLength == 0 || !record.prefs || record.prefsLength < static_cast<std::int32_t>(kPrefsBlockSize)) {
        record.prefsLength = static_cast<std::int32_t>(kPrefsBlockSize);
        return imNoErr;
    }
    const ZelkorPrefsBlock block;
    std::memcpy(record.prefs, &block, sizeof block);
    return imNoErr;
}

void runSettingsPopup(const imStdParms* stdParms, const ZelUserConfig& startupConfig) {
    // The zeros matter: the query leaves them untouched when the host's suite is unavailable.
    std::uint32_t code = 0;
    std::uint32_t version[3] = {0, 0, 0};
    queryHostAppInfo(stdParms, &code, version);
    ZelTomlValue table{ZelTomlTable{}};
    userConfigToToml(table, startupConfig);
    launchHostSettingsPopup(static_cast<HostKind>(hostKindForAppCode(code)), configTomlText(table));
    ConfigLoadStatus status = ConfigLoaded;
    // The reload must follow the pop-up launch, as startupConfig still holds the values from
    // before it.
    applyUserConfig(loadZelUserConfig(ConfigWriteBackOnFailure, &status));
}

}  // namespace

int SDKGetPrefs8(const imStdParms* stdParms, HostPrefsRecord* record, const ZelUserConfig& startupConfig) {
    if (!record) return imOtherErr;
    if (record->firstTime == 1) return writeDefaultPrefs(*record);
    runSettingsPopup(stdParms, startupConfig);
    return imNoErr;
}
