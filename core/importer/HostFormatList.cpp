#include "importer/HostFormatList.h"

#include <algorithm>
#include <cstring>

#include "foundation/Logger.h"
#include "importer/FileDescription.h"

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

namespace {

// Copies text into a zero-filled field of the given size, keeping room for the terminating zero;
// true when it had to be cut.
bool copyCut(char* field, std::size_t size, const std::string& text) {
    const std::size_t length = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), length);
    return length < text.size();
}

// Writes the list as zero-terminated items one after the other into a zero-filled 256-byte field;
// the field's next zero byte is the empty item that ends the list. Empty items are skipped. True
// when an item did not fit, which ends the list there.
bool copyExtensionItems(char (&field)[256], const std::string& extensions) {
    std::size_t used = 0;
    for (const std::string& item : splitCommaList(extensions)) {
        if (item.empty()) continue;
        if (sizeof(field) - used < 2 || item.size() > 254 - used) return true;
        std::memcpy(field + used, item.data(), item.size());
        used += item.size() + 1;
    }
    return false;
}

}  // namespace

void copyIndEntry(HostFormatEntry* entry, std::uint32_t hostApp, const FormatTableEntry& row) {
    std::memset(entry, 0, sizeof(*entry));
    entry->fileType = static_cast<std::uint32_t>(static_cast<std::uint8_t>(row.fileType[0])) |
                      static_cast<std::uint32_t>(static_cast<std::uint8_t>(row.fileType[1])) << 8 |
                      static_cast<std::uint32_t>(static_cast<std::uint8_t>(row.fileType[2])) << 16 |
                      static_cast<std::uint32_t>(static_cast<std::uint8_t>(row.fileType[3])) << 24;
    entry->flags = formatFlagsForClass(row.formatClass, hostApp);
    entry->field8 = 0;
    const char* suffix = row.extensions == "zelkor" ? " by Corvantis" : " by Corvantis Zelkor";
    if (copyCut(entry->formatName, sizeof(entry->formatName), row.name + suffix))
        ZEL_LOG_WARN("Adobe format name truncated while registering '{}'", row.extensions);
    if (copyCut(entry->shortName, sizeof(entry->shortName), row.shortName + suffix))
        ZEL_LOG_WARN("Adobe short format name truncated while registering '{}'", row.extensions);
    if (copyExtensionItems(entry->extensions, row.extensions))
        ZEL_LOG_WARN("Adobe extension list truncated while registering '{}'", row.extensions);
}
