// Temporary weak stand-ins for functions other parts provide; the real definitions replace them at
// link time. A selector whose work is missing answers imUnsupported.
#include "importer/PendingHandlers.h"

#include "importer/HostPixelFormatTable.h"
#include "importer/hostsdk/HostSdk.h"

#define ZELKOR_PENDING __attribute__((weak))

// No settings pop-up yet: the settings request still reloads and applies Config.toml.
ZELKOR_PENDING void launchHostSettingsPopup(HostKind, const std::string&) {}

// Declared in HostPixelFormatTable.h.
ZELKOR_PENDING std::int32_t getIndPixelFormat(const imStdParms*, std::uint32_t, HostPixelFormatIndexRecord*,
                                              ZelkorPrivateData*) {
    return imUnsupported;
}
