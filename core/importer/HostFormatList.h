#pragma once
// The formats offered to one host at format registration.
#include <cstdint>
#include <vector>

#include "foundation/ZelUserConfig.h"
#include "importer/FormatTable.h"

// In table order, every format row the host is not excluded from; for the high-priority module
// only the rows it claims (isFormatClaimedByOverride).
std::vector<const FormatTableEntry*> buildHostFormatList(std::uint32_t hostApp, const ZelUserConfig& config,
                                                         bool highPriority);
