/*
 * Turns Config.toml text into a ZelUserConfig record and a record back into text. Loading parses
 * the stream's bytes into a table, then looks fields up by key and type, so a missing or mistyped
 * key falls back instead of failing the load. Saving puts the fields into a table the caller
 * supplies and prints it. The two directions share nothing but the key literals and value texts,
 * so a change to one side must be matched on the other.
 */
#include "foundation/ConfigToml.h"

#include <iterator>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "foundation/ExtensionList.h"
#include "foundation/Logger.h"
#include "foundation/TomlNesting.h"

namespace {

// The result points into the table, so it is valid only while that table lives unchanged.
const ZelTomlValue* findEntry(const ZelTomlValue& table, const std::string& key) {
    if (!table.is_table()) return nullptr;
    const auto& entries = table.as_table();
    const auto found = entries.find(key);
    return found == entries.end() ? nullptr : &found->second;
}

// No conversion between types: the text "true" in quotes is a string and yields the fallback.
bool readBool(const ZelTomlValue& table, const std::string& key, bool fallback) {
    const auto* value = findEntry(table, key);
    return value && value->is_boolean() ? value->as_boolean() : fallback;
}

// The low 32 bits of a TOML integer; fallback when missing or of another type.
std::uint32_t readLow32(const ZelTomlValue& table, const std::string& key, std::uint32_t fallback) {
    // The cast wraps rather than clamps: -1 becomes 4294967295 and 4294967297 becomes 1.
    const auto* value = findEntry(table, key);
    return value && value->is_integer() ? static_cast<std::uint32_t>(value->as_integer()) : fallback;
}

std::string readString(const ZelTomlValue& table, const std::string& key, std::string fallback) {
    const auto* value = findEntry(table, key);
    return value && value->is_string() ? value->as_string().str : std::move(fallback);
}

// Applied on load only; userConfigToToml writes the field as it stands.
constexpr std::uint32_t maxFrameCacheSizeLimit = 300;

ZelTomlValue parseDocument(std::string bytes) {
    // Empty input gives an empty table, so a missing file, which readConfigFile passes on as empty
    // text, loads as the defaults.
    if (bytes.empty()) return ZelTomlValue(ZelTomlTable{});
    // Done before the byte order mark is skipped, so a file holding only those three bytes still
    // leaves "\n" to parse.
    if (bytes.back() != '\n' && bytes.back() != '\r') bytes.push_back('\n');
    std::size_t start = 0;
    // A UTF-8 byte order mark is not part of the TOML text; the nesting scan and the parser both
    // start after it.
    if (bytes.size() > 2 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
    // The parser descends once per level: text nested too deeply is refused before it is parsed,
    // as malformed text is.
    const TomlNestingScan nesting = scanTomlNesting(std::string_view(bytes).substr(start));
    // A depth equal to the limit still passes. The exception type matters: readConfigFile reports
    // toml::syntax_error as ConfigMalformed, other exceptions as ConfigReadFailed.
    if (nesting.depth > kTomlNestingLimit)
        throw toml::syntax_error(fmt::format("[error] the text nests values deeper than {} levels (line {}), "
                                             "more than a settings file has; it is not read",
                                             kTomlNestingLimit, nesting.line),
                                 toml::source_location());
    std::istringstream text(bytes.substr(start));
    return toml::parse<toml::preserve_comments, tsl::ordered_map, std::vector>(text, "unknown file");
}

// Assigns a value into the table's entry of that key, keeping the entry's place and comments.
template <typename T>
void assignKeepingComments(ZelTomlTable& entries, const std::string& key, T&& value) {
    auto found = entries.find(key);
    if (found == entries.end()) {
        entries.insert({key, ZelTomlValue(std::forward<T>(value))});
        return;
    }
    // Copied out first, because the assignment below replaces the whole value, comments included.
    auto comments = std::vector<std::string>(found->second.comments().begin(), found->second.comments().end());
    // The ordered map's iterator gives only const access through second; value() is the way to
    // modify an entry in place.
    found.value() = ZelTomlValue(std::forward<T>(value), std::move(comments));
}

toml::string basicString(std::string text) { return toml::string(std::move(text), toml::string_t::basic); }

}  // namespace

// The newer key wins by mere presence: with gpuDecodeMode = "fast" and enableGpuDecode = false the
// result is recommended, and the older key is not consulted.
GpuDecodeMode readGpuDecodeMode(const ZelTomlValue& table, GpuDecodeMode current) {
    if (findEntry(table, "gpuDecodeMode")) {
        const std::string text = readString(table, "gpuDecodeMode", gpuDecodeModeText(current));
        if (text == "maximum") return GpuDecodeMode::maximum;
        if (text == "disabled") return GpuDecodeMode::disabled;
        return GpuDecodeMode::recommended;
    }
    // The older boolean can only switch decoding off: true, or a value that is not a boolean,
    // leaves current as it is.
    if (findEntry(table, "enableGpuDecode"))
        return readBool(table, "enableGpuDecode", true) ? current : GpuDecodeMode::disabled;
    return current;
}

// The fallback text "error" matches neither name below, so a missing or mistyped key ends at the
// last return.
ThumbnailTimecodeMode readThumbnailTimecode(ZelTomlValue table, const std::string& key) {
    const std::string text = readString(table, key, "error");
    if (text == "hide_when_zero") return ThumbnailTimecodeMode::hide_when_zero;
    if (text == "always_hide") return ThumbnailTimecodeMode::always_hide;
    return ThumbnailTimecodeMode::always_show;
}

ZelUserConfig loadZelUserConfigFromStream(std::istream& in) {
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const ZelTomlValue doc = parseDocument(std::move(bytes));

    // Starts with the defaults; most reads below pass the field's present value as the fallback,
    // which is how a missing key keeps it.
    ZelUserConfig config;
    config.disable = readBool(doc, "disable", config.disable);
    config.overrideAdobe = readBool(doc, "overrideAdobe", config.overrideAdobe);
    config.debugLogs = readBool(doc, "debugLogs", config.debugLogs);
    config.gpuDecodeMode = readGpuDecodeMode(doc, config.gpuDecodeMode);
    config.reduceWarnings = readBool(doc, "reduceWarnings", config.reduceWarnings);
    config.disableMultithreading = readBool(doc, "disableMultithreading", config.disableMultithreading);
    config.disableThumbnailCache = readBool(doc, "disableThumbnailCache", config.disableThumbnailCache);
    config.disableFrameCache = readBool(doc, "disableFrameCache", config.disableFrameCache);
    config.disableSeekingTable = readBool(doc, "disableSeekingTable", config.disableSeekingTable);
    config.disableAutomaticOverride = readBool(doc, "disableAutomaticOverride", config.disableAutomaticOverride);
    config.thumbnailTimecode = readThumbnailTimecode(doc, "thumbnailTimecode");

    config.maxFrameCacheSize = readLow32(doc, "maxFrameCacheSize", config.maxFrameCacheSize);
    // Catches wrapped negatives too: -1 is read as 4294967295 and becomes 300, while 0 passes
    // unchanged.
    if (config.maxFrameCacheSize > maxFrameCacheSizeLimit) {
        ZEL_LOG_FN(zlog::warning, "loadZelUserConfigFromStream", "maxFrameCacheSize {} is too high, clamping to {}",
                   config.maxFrameCacheSize, maxFrameCacheSizeLimit);
        config.maxFrameCacheSize = maxFrameCacheSizeLimit;
    }
    config.maxPercentUsageAvailableMemory =
        readLow32(doc, "maxPercentUsageAvailableMemory", config.maxPercentUsageAvailableMemory);
    // The trip through unsigned keeps negative values: -1 is read as 4294967295 and cast back to
    // -1.
    config.maxLogFileSizeMB = static_cast<std::int32_t>(
        readLow32(doc, "maxLogFileSizeMB", static_cast<std::uint32_t>(config.maxLogFileSizeMB)));

    // The default list is joined to text first, so defaults and file values go through the same
    // splitting.
    config.overrideExtensions =
        splitExtensionList(readString(doc, "overrideExtensions", joinExtensionList(config.overrideExtensions)));
    return config;
}

void userConfigToToml(ZelTomlValue& table, const ZelUserConfig& config) {
    if (!table.is_table()) table = ZelTomlValue(ZelTomlTable{});
    auto& entries = table.as_table();
    // Missing keys are appended in the order of these calls, so for an empty table this order
    // becomes the file's order.
    assignKeepingComments(entries, "disable", config.disable);
    assignKeepingComments(entries, "overrideAdobe", config.overrideAdobe);
    assignKeepingComments(entries, "debugLogs", config.debugLogs);
    assignKeepingComments(entries, "gpuDecodeMode", basicString(gpuDecodeModeText(config.gpuDecodeMode)));
    assignKeepingComments(entries, "reduceWarnings", config.reduceWarnings);
    assignKeepingComments(entries, "disableMultithreading", config.disableMultithreading);
    assignKeepingComments(entries, "disableThumbnailCache", config.disableThumbnailCache);
    assignKeepingComments(entries, "disableFrameCache", config.disableFrameCache);
    assignKeepingComments(entries, "disableSeekingTable", config.disableSeekingTable);
    assignKeepingComments(entries, "disableAutomaticOverride", config.disableAutomaticOverride);
    // A value outside the three known modes is written as the default rather than read past the table.
    assignKeepingComments(entries, "thumbnailTimecode", basicString(thumbnailTimecodeText(config.thumbnailTimecode)));
    // TOML integers are signed 64-bit, so a large unsigned value such as 4294967295 is stored
    // without turning negative.
    assignKeepingComments(entries, "maxFrameCacheSize", toml::integer{config.maxFrameCacheSize});
    assignKeepingComments(entries, "maxPercentUsageAvailableMemory", toml::integer{config.maxPercentUsageAvailableMemory});
    assignKeepingComments(entries, "maxLogFileSizeMB", toml::integer{config.maxLogFileSizeMB});
    // Stored as one string, not a TOML array, because loading reads this key with readString.
    assignKeepingComments(entries, "overrideExtensions", basicString(joinExtensionList(config.overrideExtensions)));
}

void writeConfigToml(std::ostream& out, const ZelTomlValue& table) {
    // No width is set on the stream, so long strings stay on one line.
    out << table << '\n';
}

// After CR LF conversion this text is compared with the file's bytes to decide on a write-back, so
// a change in formatting makes otherwise unchanged files be rewritten under ConfigWriteBackAlways.
std::string configTomlText(const ZelTomlValue& table) {
    std::ostringstream text;
    writeConfigToml(text, table);
    return text.str();
}
