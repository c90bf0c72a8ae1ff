/*
 * Builds the table that gives the Config.toml options their typed defaults and the comment lines
 * above them. Values come from a default-constructed ZelUserConfig, are wrapped by one of the
 * describe overloads, gathered in a vector and then moved into a TOML table.
 * defaultUserConfigTable runs that build and hands out a reference to the one table. A default
 * named in a comment line is plain text, so changing it in ZelUserConfig means changing the text
 * here too.
 */
#include "foundation/OptionDescriptions.h"

#include <string>
#include <utility>

#include "foundation/ExtensionList.h"
#include "foundation/ZelUserConfig.h"

namespace {

using Comments = std::vector<std::string>;

// The three overloads choose the TOML type from the C++ type of the argument, so call sites
// convert where overload resolution would go wrong: a char pointer would prefer bool, and a plain
// int fits bool and std::int64_t equally well, which does not compile.
ConfigOptionDescription describe(bool value, Comments comments) {
    return ConfigOptionDescription(value, std::move(comments));
}
ConfigOptionDescription describe(std::int64_t value, Comments comments) {
    return ConfigOptionDescription(static_cast<toml::integer>(value), std::move(comments));
}
ConfigOptionDescription describe(const std::string& value, Comments comments) {
    // The basic form is TOML's double-quoted string, matching the quoted values shown in the
    // option comments.
    return ConfigOptionDescription(toml::string(value, toml::string_t::basic), std::move(comments));
}

ZelTomlValue buildDefaultTable() {
    const ZelUserConfig d;
    // Last line shared by the boolean options. It says false as fixed text, so an option whose
    // default becomes true needs a line of its own.
    const Comments trueOrFalse{" true or false (default: false)"};
    // Takes the lines by value and appends to that copy, which leaves trueOrFalse unchanged for
    // the next option.
    auto withTrueOrFalse = [&](Comments lines) {
        lines.insert(lines.end(), trueOrFalse.begin(), trueOrFalse.end());
        return lines;
    };

    // The vector keeps the order of the calls below, and keys enter the table in that order, so a
    // new option belongs at the place where it should stand in the file.
    std::vector<std::pair<std::string, ConfigOptionDescription>> options;
    options.emplace_back("disable", describe(d.disable, withTrueOrFalse({
        " Completely disable all Zelkor functionality. An yellow message will still be shown at ",
        " startup to remind you it is disabled."})));
    options.emplace_back("overrideAdobe", describe(d.overrideAdobe, withTrueOrFalse({
        " Use Zelkor instead of the default importers to import all files supported. It may improve",
        " (or degrade) performance and behavior. To enable this option for a single file append the",
        " .zelkor extension to the file name (ex: rename somefile.mov to somefile.mov.zelkor)."})));
    options.emplace_back("debugLogs", describe(d.debugLogs, withTrueOrFalse({
        " Debug logs provide additional detailed information for troubleshooting with us potential",
        " issues. Enabling this option may negatively impact performance, so please disable it once",
        " you've sent us the zip bug report."})));
    // Wrapping the text in std::string makes sure the string overload is chosen. The accepted
    // words are listed in the last comment line, in place of the true or false line.
    options.emplace_back("gpuDecodeMode", describe(std::string(gpuDecodeModeText(d.gpuDecodeMode)), {
        " Choose how aggressively Zelkor uses GPU hardware decoding. \"recommended\" uses only",
        " beta combinations with correctness and end-to-end performance evidence. \"maximum\"",
        " tries every compatible backend and codec. \"disabled\" always uses software decoding.",
        " \"recommended\" (default), \"maximum\", or \"disabled\""}));
    options.emplace_back("reduceWarnings", describe(d.reduceWarnings, withTrueOrFalse({
        " Avoid showing unnecessary warnings, like the \"Frame not found\" yellow message for VFR footage."})));
    options.emplace_back("disableMultithreading", describe(d.disableMultithreading, withTrueOrFalse({
        " Disable multithreaded decoding, could be useful for troubleshooting. Massively degrades",
        " performance."})));
    options.emplace_back("disableThumbnailCache", describe(d.disableThumbnailCache, withTrueOrFalse({
        " Disable Zelkor thumbnail cache for Premiere Pro to saves some disk space or troubleshoot.",
        " Please click \"Clear PrPro Thumbnails cache\" in Zelkor.exe to remove old entries."})));
    options.emplace_back("disableFrameCache", describe(d.disableFrameCache, withTrueOrFalse({
        " Disable Zelkor frame cache. Reduces memory usage, but degrades performance. The size of",
        " this cache can be configured with maxFrameCacheSize."})));
    options.emplace_back("disableSeekingTable", describe(d.disableSeekingTable, withTrueOrFalse({
        " Disable Zelkor seeking table, could be useful for troubleshooting. Degrades performance."})));
    options.emplace_back("disableAutomaticOverride", describe(d.disableAutomaticOverride, withTrueOrFalse({
        " Prevent Zelkor from importing files when it detects codecs unsupported by Adobe (it won't",
        " use Zelkor as a fallback)"})));
    // The braces widen the field to std::int64_t and reject a narrowing conversion at compile
    // time, for instance if the field became an unsigned 64-bit type.
    options.emplace_back("maxFrameCacheSize", describe(std::int64_t{d.maxFrameCacheSize}, {
        " Number of frames stored in the frame cache. Higher values may improve performance, but",
        " will use more memory, if you have any issue reduce this value back to lower than 30. ",
        " any positive integer (default: 10)"}));
    options.emplace_back("maxPercentUsageAvailableMemory", describe(std::int64_t{d.maxPercentUsageAvailableMemory}, {
        " The percentage of the available RAM (RAM not in use) on the system that zelkor can use. e.g if you",
        " set this option to 50%, and you have 10GB of RAM available, then zelkor would not exceed 5GB of RAM,",
        " if you open other programs and the available RAM becomes 5GB, then zelkor would not exceed 2.5GB",
        " of RAM. (default: 50)"}));
    // -1 is a documented value next to the positive ones, so this option has to stay signed.
    options.emplace_back("maxLogFileSizeMB", describe(std::int64_t{d.maxLogFileSizeMB}, {
        " Maximum size, in megabytes, of a single Zelkor log file. Zelkor keeps the current log plus",
        " one previous one, so the space used on disk can reach twice this value.",
        " Raise it when reporting a bug or when running long renders with debugLogs enabled: a single",
        " malformed file can produce millions of lines and push the interesting part out of the log.",
        " Set to -1 to disable rotation entirely and keep one unbounded log. That is intended for our",
        " own multi-hour test renders - it will fill the disk if left enabled.",
        " any positive integer, or -1 for unlimited (default: 50)"}));
    options.emplace_back("thumbnailTimecode", describe(std::string(thumbnailTimecodeText(d.thumbnailTimecode)), {
        " Choose whether you want to see the timecode (ex: 00:10:03:12) embedded in the thumbnail image ",
        " for easier navigation of your media files in AME / PrPro Project Panel and Media Browser.",
        " \"hide_when_zero\" will only show the time when it's not zero the default value (00:00:00:00) ",
        " \"always_show\" (default), \"hide_when_zero\" or \"always_hide\""}));
    // The option is a single TOML string, not an array, so the list of extensions is joined before
    // it is described.
    options.emplace_back("overrideExtensions", describe(joinExtensionList(d.overrideExtensions), {
        " Choose for which extensions Zelkor should be used over the default Adobe importers. Overriding",
        " an extension may improve (or degrade) performance and / or behavior for files with that",
        " extension.",
        " Example: overrideExtensions = \"mov, mkv\", default: overrideExtensions = \"\""}));

    // The value is created holding an empty table because as_table needs one to refer to. entries
    // is a reference into it, so filling entries fills the value returned below.
    ZelTomlValue table(ZelTomlTable{});
    auto& entries = table.as_table();
    // Descriptions are moved out, which is fine because the vector is not read again. A key listed
    // twice would appear once, with the later description.
    for (auto& [key, description] : options) entries.insert_or_assign(key, std::move(description));
    return table;
}

}  // namespace

// If the build throws, the static stays uninitialised and the next call tries again.
const ZelTomlValue& defaultUserConfigTable() {
    // Never destroyed: host threads may still read the configuration while exit-time destructors run.
    static const ZelTomlValue& table = *new const ZelTomlValue(buildDefaultTable());
    return table;
}
