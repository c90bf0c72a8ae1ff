#pragma once
// imGetPrefs8: the clip's prefs block on first import, else the settings pop-up and a reload of
// Config.toml.
#include <cstdint>

#include "foundation/ZelUserConfig.h"
#include "importer/hostsdk/HostSdk.h"

// The host kind for the pop-up from the host application code: Media Encoder 3, Premiere Pro and
// Premiere Elements 2, After Effects 1, anything else (Audition included) 0.
int hostKindForAppCode(std::uint32_t code) noexcept;

int SDKGetPrefs8(const imStdParms* stdParms, HostPrefsRecord* record, const ZelUserConfig& startupConfig);
