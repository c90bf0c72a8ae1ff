/*
 * Holds the full expected text of a default settings file and turns it into the bytes that belong
 * on disk. The user folder test removes the file, loads once and compares what was written with
 * the converted text. That comparison is byte for byte, so key order, comment wording and the
 * closing blank line count as much as the values do.
 */
#pragma once
// The Config.toml that a fresh write of the default record must produce, written out by hand.
// Line ends here are LF; the file on disk has CR LF.
#include <string>

namespace configtest {

// Some comment lines end in a space, such as the first one and the one ending in "lower than 30.
// ", and the match depends on it: an editor that strips trailing blanks would break the test. The
// text starts right after the opening parenthesis, so there is no leading newline, and it ends
// with an empty line after overrideExtensions. A new default may need two edits: for
// maxFrameCacheSize, the 10 in the remark and the 10 in the value.
inline const std::string goldenDefaultConfigLf = R"(# Completely disable all Zelkor functionality. An yellow message will still be shown at 
# startup to remind you it is disabled.
# true or false (default: false)
disable = false
# Use Zelkor instead of the default importers to import all files supported. It may improve
# (or degrade) performance and behavior. To enable this option for a single file append the
# .zelkor extension to the file name (ex: rename somefile.mov to somefile.mov.zelkor).
# true or false (default: false)
overrideAdobe = false
# Debug logs provide additional detailed information for troubleshooting with us potential
# issues. Enabling this option may negatively impact performance, so please disable it once
# you've sent us the zip bug report.
# true or false (default: false)
debugLogs = false
# Choose how aggressively Zelkor uses GPU hardware decoding. "recommended" uses only
# beta combinations with correctness and end-to-end performance evidence. "maximum"
# tries every compatible backend and codec. "disabled" always uses software decoding.
# "recommended" (default), "maximum", or "disabled"
gpuDecodeMode = "recommended"
# Avoid showing unnecessary warnings, like the "Frame not found" yellow message for VFR footage.
# true or false (default: false)
reduceWarnings = false
# Disable multithreaded decoding, could be useful for troubleshooting. Massively degrades
# performance.
# true or false (default: false)
disableMultithreading = false
# Disable Zelkor thumbnail cache for Premiere Pro to saves some disk space or troubleshoot.
# Please click "Clear PrPro Thumbnails cache" in Zelkor.exe to remove old entries.
# true or false (default: false)
disableThumbnailCache = false
# Disable Zelkor frame cache. Reduces memory usage, but degrades performance. The size of
# this cache can be configured with maxFrameCacheSize.
# true or false (default: false)
disableFrameCache = false
# Disable Zelkor seeking table, could be useful for troubleshooting. Degrades performance.
# true or false (default: false)
disableSeekingTable = false
# Prevent Zelkor from importing files when it detects codecs unsupported by Adobe (it won't
# use Zelkor as a fallback)
# true or false (default: false)
disableAutomaticOverride = false
# Number of frames stored in the frame cache. Higher values may improve performance, but
# will use more memory, if you have any issue reduce this value back to lower than 30. 
# any positive integer (default: 10)
maxFrameCacheSize = 10
# The percentage of the available RAM (RAM not in use) on the system that zelkor can use. e.g if you
# set this option to 50%, and you have 10GB of RAM available, then zelkor would not exceed 5GB of RAM,
# if you open other programs and the available RAM becomes 5GB, then zelkor would not exceed 2.5GB
# of RAM. (default: 50)
maxPercentUsageAvailableMemory = 50
# Maximum size, in megabytes, of a single Zelkor log file. Zelkor keeps the current log plus
# one previous one, so the space used on disk can reach twice this value.
# Raise it when reporting a bug or when running long renders with debugLogs enabled: a single
# malformed file can produce millions of lines and push the interesting part out of the log.
# Set to -1 to disable rotation entirely and keep one unbounded log. That is intended for our
# own multi-hour test renders - it will fill the disk if left enabled.
# any positive integer, or -1 for unlimited (default: 50)
maxLogFileSizeMB = 50
# Choose whether you want to see the timecode (ex: 00:10:03:12) embedded in the thumbnail image 
# for easier navigation of your media files in AME / PrPro Project Panel and Media Browser.
# "hide_when_zero" will only show the time when it's not zero the default value (00:00:00:00) 
# "always_show" (default), "hide_when_zero" or "always_hide"
thumbnailTimecode = "always_show"
# Choose for which extensions Zelkor should be used over the default Adobe importers. Overriding
# an extension may improve (or degrade) performance and / or behavior for files with that
# extension.
# Example: overrideExtensions = "mov, mkv", default: overrideExtensions = ""
overrideExtensions = ""

)";

// Expects bare LF line ends. Each LF grows to two characters, so "a\nb\n" goes from 4 characters
// to 6, while text that already has CR LF would come out as CR CR LF. Empty text stays empty.
inline std::string withCrLf(const std::string& lf) {
    std::string out;
    for (char c : lf) {
        // The CR is added before the next statement copies the LF, which gives the order CR LF.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace configtest
