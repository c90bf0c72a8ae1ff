/*
 * Reads open settings written into a clip's file name and merges them into an open-options record.
 * The name is reduced to its stem, the text after the first '!' is cut into key=value pairs, and
 * each key is looked up in a property table whose row decides how the value is parsed. Parsed
 * values are checked one by one, and only when the whole name has passed are they written to the
 * record, so a refused name leaves the record as it was. The lookup tables are built once and only
 * read afterwards. Parsers report through the out parameter and also return it, which lets callers
 * test the result in place.
 */
#include "importer/FilenameOptions.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include <fmt/format.h>

#include "Utils/Utf8Text.h"
#include "engine/state/NrFile.h"
#include "foundation/Logger.h"

namespace {

using NamedValue = std::pair<const char*, std::int32_t>;

// The tables are never destroyed: host threads may still open clips while exit-time destructors run.

const std::vector<NamedValue>& videoFormatTable() {
    // Names are matched exactly, including case. The order of the rows is also the order in which
    // filenameVideoFormatNames() and the error details list them.
    static const std::vector<NamedValue>& table = *new const std::vector<NamedValue>{
        {"argb", 2},       {"bgra", 1},        {"yuv420p", 3},     {"bgra64", 5},      {"yuv420p10u", 6},
        {"yuv422p10u", 7}, {"p210422p10u", 8}, {"v210422p10u", 9}, {"vuya", 10},       {"uyvy422", 11},
    };
    return table;
}

const std::vector<NamedValue>& colorSpaceTable() {
    // Matching is case-sensitive here too: "BT_709" is found, "bt_709" is refused with the list of
    // supported names.
    static const std::vector<NamedValue>& table = *new const std::vector<NamedValue>{
        {"SRGB", 0},
        {"BT_601_NTSC", 1},
        {"BT_601_PAL", 2},
        {"BT_709", 3},
        {"BT_709_RGB", 4},
        {"BT_709_RGB_FULL", 5},
        {"BT_2020", 6},
        {"BT_2020_RGB", 7},
        {"BT_2020_RGB_FULL", 8},
        {"BT_2100_HLG", 9},
        {"BT_2100_HLG_RGB", 10},
        {"BT_2100_HLG_RGB_FULL", 11},
        {"BT_2100_PQ", 12},
        {"BT_2100_PQ_RGB", 13},
        {"BT_2100_PQ_RGB_FULL", 14},
        {"DCDMZYX", 15},
        {"SONY_SLOG2", 16},
        {"SONY_2020_SLOG3", 17},
        {"SONY_CINE_SLOG3", 18},
        {"SONY_SLOG3", 19},
    };
    return table;
}

const std::vector<NamedValue>& colorRangeTable() {
    // "limited" and "tv" are two spellings of one value, so a reverse lookup from value to name
    // would be ambiguous.
    static const std::vector<NamedValue>& table = *new const std::vector<NamedValue>{
        {"limited", nrColorRangeLimited}, {"tv", nrColorRangeLimited}, {"full", nrColorRangeFull}};
    return table;
}

// The key table and the name tables are built while the library loads.
[[maybe_unused]] const bool filenameTablesBuilt = (filenamePropertyTable(), videoFormatTable(), colorSpaceTable(),
                                           colorRangeTable(), true);

std::vector<std::string> namesOf(const std::vector<NamedValue>& table) {
    std::vector<std::string> names;
    names.reserve(table.size());
    for (const auto& [name, value] : table) names.emplace_back(name);
    return names;
}

std::string joinNames(const std::vector<std::string>& names) { return fmt::format("{}", fmt::join(names, ", ")); }

// Shared by the two ways a fraction can be refused: text that does not parse, and a part below 1
// in a frame rate.
const char kFractionHint[] = "A valid fractional number can be either an integer (ex: 24) or a fraction (ex: 24000d1001)";

// The text's leading base-10 integer after optional white space and one sign; false without
// digits or outside the 32-bit signed range. Digits past the range are still consumed, so a long
// number is refused rather than wrapped.
bool leadingInt32(const std::string& text, std::int32_t& value) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    // Only one sign is consumed. For "+-5" the scan for digits then starts at '-', finds none, and
    // the text is refused.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t firstDigit = i;
    // This is 2147483648, the magnitude of the smallest 32-bit value. It is one more than the
    // largest positive value, so the range test has to wait until the sign is applied.
    constexpr std::int64_t limit = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
    std::int64_t magnitude = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Clamping to 2147483649 keeps the 64-bit product from overflowing however many digits
        // follow, and that value is out of range with either sign. "-2147483648" is therefore
        // accepted, while "2147483648" and "-2147483649" are refused.
        magnitude = std::min<std::int64_t>(magnitude * 10 + (text[i] - '0'), limit + 1);
        ++i;
    }
    // Text after the digits is not looked at, so "1920px" reads as 1920, while "px" or an empty
    // text fails. The caller's value is written only on success.
    if (i == firstDigit) return false;
    const std::int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue < std::numeric_limits<std::int32_t>::min() || signedValue > std::numeric_limits<std::int32_t>::max())
        return false;
    value = static_cast<std::int32_t>(signedValue);
    return true;
}

// A linear search that writes value only on a match. On a miss the message quotes the escaped
// text, and the details list each name of the table.
NrResult parseNamedValue(NrResult& out, const std::string& text, const std::vector<NamedValue>& table,
                         const char* what, const char* plural, std::int32_t& value) {
    for (const auto& [name, named] : table) {
        if (text == name) {
            value = named;
            out = NrResult();
            return out;
        }
    }
    out = nrResultMessage(nrError, fmt::format("'{}' is not a supported {}", escapeLogFieldText(text), what),
                          fmt::format("Supported {} are {}", plural, joinNames(namesOf(table))));
    return out;
}

// A long name counts only when its row allows it; otherwise the row is reached through its
// aliases. "w" finds the width row, but "width" is reported as unknown, whereas "cr" and
// "color_range" both work. The returned pointer stays valid because the table is never changed or
// destroyed.
const FilenameProperty* findProperty(const std::string& key) {
    if (key.empty()) return nullptr;
    for (const FilenameProperty& row : filenamePropertyTable()) {
        if (row.longNameAccepted && row.longName == key) return &row;
        if (std::find(row.aliases.begin(), row.aliases.end(), key) != row.aliases.end()) return &row;
    }
    return nullptr;
}

// Each id listed here must have a type in the property table that yields a 32-bit integer, because
// checkOptionValue reads that alternative with std::get, which throws on any other.
bool mustBePositiveInteger(std::int32_t id) {
    return id == filenameOptionWidth || id == filenameOptionHeight || id == filenameOptionSampleRate ||
           id == filenameOptionMaxChannels || id == filenameOptionThreads;
}

// The per-option check after a value parsed; code 0 when the value is allowed.
NrResult checkOptionValue(const FilenameOptionValue& option, const std::string& text) {
    // Options outside these two groups pass unchecked. An aspect ratio of "0d1" is accepted here,
    // for example, and only applyOption drops it.
    if (mustBePositiveInteger(option.id)) {
        if (std::get<std::int32_t>(option.value) < 1)
            return nrResultMessage(nrError, fmt::format("'{}' must be a positive integer", escapeLogFieldText(text)), "");
    } else if (option.id == filenameOptionFrameRate) {
        const auto& fraction = std::get<FilenameOptionFraction>(option.value);
        if (fraction.num < 1 || fraction.den < 1)
            return nrResultMessage(nrError, fmt::format("'{}' must be a positive fractional number", escapeLogFieldText(text)),
                                   kFractionHint);
    }
    return NrResult();
}

std::string pathForMessage(const std::string& path) { return escapeLogFieldText(stripExtendedPathPrefix(path)); }

// Any non-zero integer switches a flag on, so "a=1" and "a=-1" have the same effect and "a=0"
// switches it off.
bool optionFlag(const FilenameOptionValue& option) { return std::get<std::int32_t>(option.value) != 0; }

// Writes one parsed option into the record. The decoder thread count is capped as the engine
// caps it, and an aspect ratio with a part below 1 is left unset: the host takes the aspect as
// integers and a zero or negative part has no meaning there.
void applyOption(const FilenameOptionValue& option, NrOpenOptions& options) {
    // The alternative read in each case below must agree with the type of the option's row in
    // filenamePropertyTable(). Changing one without the other makes std::get throw
    // std::bad_variant_access.
    const auto integer = [&] { return std::get<std::int32_t>(option.value); };
    switch (option.id) {
        case filenameOptionWidth: options.width = integer(); break;
        case filenameOptionHeight: options.height = integer(); break;
        // The list replaces the previous one rather than extending it. As with the other options,
        // the last of several equal keys wins: "as=1&as=2,3" leaves 2 and 3.
        case filenameOptionAudioStreams: options.audio_streams = std::get<std::vector<std::int32_t>>(option.value); break;
        case filenameOptionVideoStreams: options.video_streams = std::get<std::vector<std::int32_t>>(option.value); break;
        case filenameOptionAlpha: options.alpha = optionFlag(option); break;
        case filenameOptionPixelFormat: options.pixel_format = integer(); break;
        case filenameOptionFrameRate: options.frame_rate = std::get<FilenameOptionFraction>(option.value); break;
        case filenameOptionAspectRatio: {
            const auto& fraction = std::get<FilenameOptionFraction>(option.value);
            if (fraction.num < 1 || fraction.den < 1) {
                ZEL_LOG_WARN("aspect ratio option {}d{} ignored: both parts must be positive", fraction.num, fraction.den);
                // The reset also discards a ratio that was set before, either by the caller or by
                // an earlier pair: "ar=16d9&ar=0d1" ends with no aspect ratio.
                options.aspect_ratio.reset();
            } else {
                options.aspect_ratio = fraction;
            }
            break;
        }
        case filenameOptionSampleRate: options.sample_rate = integer(); break;
        case filenameOptionMaxChannels: options.max_channels = integer(); break;
        case filenameOptionThreads:
            if (integer() > maxThreadsOption)
                ZEL_LOG_WARN("threads option {} capped to {}", integer(), maxThreadsOption);
            // Only the upper bound is handled here; values below 1 were already refused by
            // checkOptionValue.
            options.threads = std::min(integer(), maxThreadsOption);
            break;
        case filenameOptionProxyCompatibility: options.proxy_compatibility = optionFlag(option); break;
        case filenameOptionResetFirstTimestamp: options.reset_first_timestamp = optionFlag(option); break;
        case filenameOptionColorSpace: options.color_space = integer(); break;
        case filenameOptionColorRange: options.color_range = integer(); break;
        case filenameOptionAccurateDuration: options.accurate_duration = optionFlag(option); break;
        default: break;
    }
}

}  // namespace

const std::vector<FilenameProperty>& filenamePropertyTable() {
    // Each row joins an option id, the type that selects the parser, the long name, the aliases,
    // and whether the long name may be used as a key. findProperty returns the first row that
    // matches, so a key must not appear in two rows. A new row also needs a case in applyOption,
    // or its value is parsed and then ignored.
    static const std::vector<FilenameProperty>& table = *new const std::vector<FilenameProperty>{
        {filenameOptionWidth, filenamePropertyInt, "width", {"w"}, false},
        {filenameOptionHeight, filenamePropertyInt, "height", {"h"}, false},
        {filenameOptionAudioStreams, filenamePropertyIntList, "audio_streams", {"as"}, false},
        {filenameOptionVideoStreams, filenamePropertyIntList, "video_streams", {"vs"}, false},
        {filenameOptionAlpha, filenamePropertyInt, "alpha", {"a"}, false},
        {filenameOptionPixelFormat, filenamePropertyVideoFormat, "pixel_format", {"pf"}, false},
        {filenameOptionFrameRate, filenamePropertyFraction, "frame_rate", {"fr"}, false},
        {filenameOptionAspectRatio, filenamePropertyFraction, "aspect_ratio", {"ar"}, false},
        {filenameOptionSampleRate, filenamePropertyInt, "sample_rate", {"sr"}, false},
        {filenameOptionThreads, filenamePropertyInt, "threads", {"t"}, false},
        {filenameOptionProxyCompatibility, filenamePropertyInt, "proxy_compatibility", {}, false},
        {filenameOptionColorSpace, filenamePropertyColorSpace, "color_space", {"cs"}, false},
        {filenameOptionAccurateDuration, filenamePropertyInt, "accurate_duration", {"ad"}, true},
        {filenameOptionColorRange, filenamePropertyColorRange, "color_range", {"cr"}, true},
        {filenameOptionResetFirstTimestamp, filenamePropertyInt, "reset_first_timestamp", {"rft"}, true},
    };
    return table;
}

std::vector<std::string> acceptedFilenamePropertyNames() {
    std::vector<std::string> names;
    // Aliases are left out, so the "Allowed properties" text names just the rows whose long name
    // works as a key.
    for (const FilenameProperty& row : filenamePropertyTable())
        if (row.longNameAccepted) names.push_back(row.longName);
    return names;
}

std::vector<std::string> filenameVideoFormatNames() { return namesOf(videoFormatTable()); }
std::vector<std::string> filenameColorSpaceNames() { return namesOf(colorSpaceTable()); }
std::vector<std::string> filenameColorRangeNames() { return namesOf(colorRangeTable()); }

std::string escapeLogFieldText(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    // Line breaks and double quotes are replaced so that text from a file name stays on one line
    // and cannot end a quoted field early. Backslashes pass through unchanged, which keeps Windows
    // paths readable.
    for (char c : text) {
        switch (c) {
            case '"': escaped += "\\\""; break;
            case '\n': escaped += "\\n"; break;
            case '\r': escaped += "\\r"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

// Returns the last path element without its extension, or an empty text when the extension is not
// ".zelkor" in any letter case. "C:\media\shot!w=1920.ZELKOR" gives "shot!w=1920". An empty result
// makes parseFilenameOptions succeed with no options.
std::string filenameOptionsStem(const std::string& fileName) {
    // Both separators are recognised on each platform, so a '!' in a folder name is never taken
    // for the start of the options. It also means that a slash inside a value would cut the name
    // there.
    const std::size_t separator = fileName.find_last_of("/\\");
    const std::string element = separator == std::string::npos ? fileName : fileName.substr(separator + 1);
    const std::size_t dot = element.rfind('.');
    if (dot == std::string::npos) return {};
    std::string extension = element.substr(dot);
    utf8ToLower(extension);
    if (extension != ".zelkor") return {};
    return element.substr(0, dot);
}

NrResult parseFilenameInt(NrResult& out, const std::string& text, std::int32_t& value) {
    if (leadingInt32(text, value)) {
        out = NrResult();
    } else {
        out = nrResultMessage(nrError, fmt::format("couldn't parse '{}' as an integer", escapeLogFieldText(text)), "");
    }
    return out;
}

// An empty text succeeds with an empty list. "1,2," gives 1 and 2, but "1,,2" fails because the
// piece between the commas has no digits. After a failure the list still holds the elements read
// before the bad one, so callers must test the result first.
NrResult parseFilenameIntList(NrResult& out, const std::string& text, std::vector<std::int32_t>& value) {
    value.clear();
    out = NrResult();
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::int32_t element = 0;
        if (!parseFilenameInt(out, piece, element).ok()) return out;
        value.push_back(element);
        if (comma == std::string::npos) break;
        start = comma + 1;  // a comma at the very end adds nothing
    }
    return out;
}

NrResult parseFilenameFraction(NrResult& out, const std::string& text, FilenameOptionFraction& value) {
    const std::size_t d = text.find('d');
    std::int32_t num = 0;
    std::int32_t den = 1;
    // Without a 'd' the denominator stays 1, so "24" becomes 24/1 and "24000d1001" becomes
    // 24000/1001. With a 'd' both sides need digits: "24d" and "d1001" fail. Zero and negative
    // parts pass, since their meaning depends on the option and is judged later.
    const bool parsed = d == std::string::npos
                            ? leadingInt32(text, num)
                            : leadingInt32(text.substr(0, d), num) && leadingInt32(text.substr(d + 1), den);
    if (!parsed) {
        out = nrResultMessage(nrError, fmt::format("couldn't parse '{}' as a fractional number", escapeLogFieldText(text)),
                              kFractionHint);
        return out;
    }
    value = FilenameOptionFraction{num, den};
    out = NrResult();
    return out;
}

NrResult parseFilenameVideoFormat(NrResult& out, const std::string& text, std::int32_t& value) {
    return parseNamedValue(out, text, videoFormatTable(), "video format", "video formats", value);
}

NrResult parseFilenameColorSpace(NrResult& out, const std::string& text, std::int32_t& value) {
    return parseNamedValue(out, text, colorSpaceTable(), "colorspace", "colorspaces", value);
}

NrResult parseFilenameColorRange(NrResult& out, const std::string& text, std::int32_t& value) {
    return parseNamedValue(out, text, colorRangeTable(), "color range", "color ranges", value);
}

// The type decides which alternative of the variant is filled: a 32-bit integer for plain numbers
// and the named values, a list, or a fraction. The variant is assigned only after a successful
// parse.
NrResult parseFilenamePropertyValue(NrResult& out, const std::string& text, std::int32_t type,
                                    decltype(FilenameOptionValue::value)& value) {
    std::int32_t integer = 0;
    switch (type) {
        case filenamePropertyInt: parseFilenameInt(out, text, integer); break;
        case filenamePropertyVideoFormat: parseFilenameVideoFormat(out, text, integer); break;
        case filenamePropertyColorSpace: parseFilenameColorSpace(out, text, integer); break;
        case filenamePropertyColorRange: parseFilenameColorRange(out, text, integer); break;
        case filenamePropertyIntList: {
            std::vector<std::int32_t> list;
            if (parseFilenameIntList(out, text, list).ok()) value = std::move(list);
            return out;
        }
        case filenamePropertyFraction: {
            FilenameOptionFraction fraction;
            if (parseFilenameFraction(out, text, fraction).ok()) value = fraction;
            return out;
        }
        default:
            out = nrUnknownError("Tried to parse value with invalid type {}", type);
            return out;
    }
    if (out.ok()) value = integer;
    return out;
}

// On failure the list keeps the pairs that came before the bad one, so it is usable only when the
// result is ok. A name without options is a success with an empty list.
NrResult parseFilenameOptions(NrResult& out, const std::string& fileName, std::vector<FilenameOptionValue>& options) {
    options.clear();
    out = NrResult();
    const std::string stem = filenameOptionsStem(fileName);
    const std::size_t bang = stem.find('!');
    if (bang == std::string::npos) return out;
    std::size_t i = bang + 1;
    while (i < stem.size()) {
        // The key runs up to the next '=', even across an '&'. In "shot!x&w=5" the key is
        // therefore "x&w", which is refused as unknown instead of "x" being skipped.
        const std::size_t equals = stem.find('=', i);
        if (equals == std::string::npos) break;  // trailing text without a value is ignored
        const std::string key = stem.substr(i, equals - i);
        const std::size_t ampersand = stem.find('&', equals + 1);
        const std::size_t valueEnd = ampersand == std::string::npos ? stem.size() : ampersand;
        const std::string valueText = stem.substr(equals + 1, valueEnd - equals - 1);

        const FilenameProperty* property = findProperty(key);
        if (property == nullptr) {
            out = nrResultMessage(nrError,
                                  fmt::format("Tried to set unknown filename property '{}' in file {}",
                                              escapeLogFieldText(key), pathForMessage(fileName)),
                                  fmt::format("Allowed properties are: {}", joinNames(acceptedFilenamePropertyNames())));
            return out;
        }
        FilenameOptionValue option;
        option.id = property->id;
        // Kept apart from out so that the final message can quote the inner one and name the
        // option and the file, while the inner details are passed on.
        NrResult inner;
        parseFilenamePropertyValue(inner, valueText, property->type, option.value);
        // The check must not run after a failed parse, because the variant may not hold the
        // alternative that it reads.
        if (inner.ok()) inner = checkOptionValue(option, valueText);
        if (!inner.ok()) {
            out = nrResultMessage(nrError,
                                  fmt::format("Failed to parse value for filename option '{}={}' ({}) in file {}",
                                              escapeLogFieldText(key), escapeLogFieldText(valueText), inner.message,
                                              pathForMessage(fileName)),
                                  inner.details);
            return out;
        }
        options.push_back(std::move(option));
        // Steps over the '&'. For the stem "shot!w=1920&fr=24" the first pair starts at 5, has its
        // '=' at 6 and its '&' at 11, and the next pair starts at 12.
        i = valueEnd == stem.size() ? valueEnd : valueEnd + 1;
    }
    return out;
}

NrResult applyFilenameOptions(NrResult& out, const std::string& fileName, NrOpenOptions& options) {
    // The pairs are collected in a local list first, so an error in the last pair does not leave
    // the earlier ones applied to the caller's record.
    std::vector<FilenameOptionValue> parsed;
    if (!parseFilenameOptions(out, fileName, parsed).ok()) return out;
    for (const FilenameOptionValue& option : parsed) applyOption(option, options);
    // Done after the loop so that it overrides any channel limit regardless of the order of the
    // options. It also applies when the caller had already set the flag in the record.
    if (options.proxy_compatibility) options.max_channels = 2;
    return out;
}
