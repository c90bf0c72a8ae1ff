#include "importer/HostFormatList.h"

std::vector<const FormatTableEntry*> buildHostFormatList(std::uint32_t hostApp, const ZelUserConfig& config,
                                                         bool highPriority) {
    const std::uint32_t hostBit = formatHostBit(hostApp);
    std::vector<const FormatTableEntry*> list;
    for (const FormatTableEntry& row : formatTable()) {
        if ((row.hostExclusionMask & hostBit) != 0) continue;
        if (highPriority && !isFormatClaimedByOverride(row, config, hostApp)) continue;
        list.push_back(&row);
    }
    return list;
}
