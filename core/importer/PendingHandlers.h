#pragma once
// Temporary declarations of functions other parts of the importer provide, for as long as their
// headers are not on this branch. Their stand-ins are weak definitions in PendingHandlers.cpp.
#include "foundation/ZelUserConfig.h"

void applyFrameCacheConfig(const ZelUserConfig& config);
