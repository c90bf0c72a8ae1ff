// Temporary weak stand-ins for functions other parts of the importer provide; the real
// definitions replace them at link time once they are on this branch.
#include "importer/PendingHandlers.h"

__attribute__((weak)) void applyFrameCacheConfig(const ZelUserConfig&) {}
