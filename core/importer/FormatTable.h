#pragma once
// The container formats the importer offers the host, and the codecs for which the high-priority
// module takes files away from the host's own importers. Both tables are built while the library
// loads and read without locks afterwards.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ZelUserConfig.h"
#include "importer/hostsdk/HostSelectors.h"

struct ZelkorPrivateData;
struct nr_file_entry;

// One format row.
struct FormatTableEntry {
    char fileType[5] = {};          // four characters and a zero; the first character is the lowest byte
    std::string shortName;
    std::string name;
    std::string extensions;         // comma-separated, lower case, no dots
    std::uint32_t formatClass = 0;  // decides the format flags the host receives
    std::uint32_t hostExclusionMask = 0;  // a set host bit hides the row from that host
};

// One override row: a format row, codec ids, flags.
struct FormatCodecOverride {
    const FormatTableEntry* format = nullptr;  // null when its extension is in no row
    std::vector<std::int32_t> codecs;          // FFmpeg codec ids
    std::int32_t flags = 0;
};

// Flags of an override row.
inline constexpr std::int32_t formatOverrideFlagBit1 = 1;
inline constexpr std::int32_t formatOverrideFlagBit2 = 2;
inline constexpr std::int32_t formatOverrideInactive = 4;
inline constexpr std::int32_t formatOverrideAuditionOnly = 8;

// The host's bit in the exclusion mask: 1 Premiere Pro, 2 After Effects, 4 Media Encoder,
// 8 Audition, 0 any other host.
std::uint32_t formatHostBit(std::uint32_t hostApp) noexcept;

// The 35 format rows and the eight override rows, in table order.
const std::vector<FormatTableEntry>& initFormatTable();
const std::vector<FormatCodecOverride>& initFormatCodecTable();
inline const std::vector<FormatTableEntry>& formatTable() { return initFormatTable(); }
inline const std::vector<FormatCodecOverride>& formatCodecOverrideTable() { return initFormatCodecTable(); }

// The pieces between commas; "" gives one empty piece and a trailing comma a trailing empty piece.
std::vector<std::string> splitCommaList(const std::string& text);
// Whether some element equals the text exactly.
bool containsString(const std::vector<std::string>& list, const std::string& text);
// The first row whose extension list holds the text exactly (case-sensitive, no dot), else null.
const FormatTableEntry* findFormatByExtension(const std::string& extension);

// Whether the override row applies at all for this host (flags only; codecs are not looked at).
bool isFormatOverrideActive(const FormatCodecOverride& row, std::uint32_t hostApp) noexcept;

// The format flags word the host receives for a row of this class.
std::int32_t formatFlagsForClass(std::uint32_t formatClass, std::uint32_t hostApp) noexcept;

// Whether the high-priority module lists this format for the host: the host is not excluded and
// either an active override row names the format (unless automatic override is off) or one of the
// configuration's override extensions is in the row's list.
bool isFormatClaimedByOverride(const FormatTableEntry& row, const ZelUserConfig& config, std::uint32_t hostApp);

// Whether the high-priority module keeps a clip it opened: the clip asks for a stream other than
// 0, or its format row (by the lower-case extension without a dot) is named by an override
// extension, or (unless automatic override is off) an active override row of that format lists a
// codec of the opened file. codecIds is null when no file is open.
bool isClipClaimedByOverride(std::int32_t streamIndex, const std::string& extension, const ZelUserConfig& config,
                             std::uint32_t hostApp, const std::vector<std::int32_t>* codecIds);

// The same for a clip whose container the high-priority module has opened: its stream number,
// extension, configuration and host, and the codec ids of every stream of the entry (none when
// the entry is null).
bool isClipOverriddenForHighPriority(const ZelkorPrivateData& clip, const nr_file_entry* entry);
