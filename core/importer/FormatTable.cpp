/*
 * Holds two fixed tables, the container formats and the codec overrides that refer to them, and
 * answers from them whether a format or an opened clip is claimed. Override rows store pointers
 * into the format table, so the format table has to exist first and its rows must keep their
 * addresses. Claim checks compare those pointers after finding the clip's row by extension, then
 * weigh the host, the override flags and the user's configuration. A format is judged without
 * codecs, while a clip also needs a matching codec unless its extension or stream number settles
 * the matter.
 */
#include "importer/FormatTable.h"

#include <algorithm>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

// The array reference accepts only a literal of exactly four characters plus its zero, so a
// shorter code must be padded with spaces, as in "ts  ", or the row does not compile. The copy of
// five characters therefore includes the terminator.
FormatTableEntry row(const char (&fileType)[5], const char* shortName, const char* name, const char* extensions,
                     std::uint32_t formatClass, std::uint32_t mask) {
    FormatTableEntry entry;
    std::copy(fileType, fileType + 5, entry.fileType);
    entry.shortName = shortName;
    entry.name = name;
    entry.extensions = extensions;
    entry.formatClass = formatClass;
    entry.hostExclusionMask = mask;
    return entry;
}

// The extension lookup goes through initFormatTable, which makes the format table complete before
// any override row points into it. Any extension of a row would do; "mp4" and "m4v" give the same
// pointer.
FormatCodecOverride overrideRow(const char* extension, std::vector<std::int32_t> codecs, std::int32_t flags) {
    return FormatCodecOverride{findFormatByExtension(extension), std::move(codecs), flags};
}

// Both tables are built while the library loads, the format table first.
[[maybe_unused]] const bool formatTablesBuilt = (initFormatTable(), initFormatCodecTable(), true);

}  // namespace

std::uint32_t formatHostBit(std::uint32_t hostApp) noexcept {
    switch (hostApp) {
        case kHostAppPremierePro: return 1;
        case kHostAppAfterEffects: return 2;
        case kHostAppMediaEncoder: return 4;
        case kHostAppAudition: return 8;
        default: return 0;
    }
}

// The tables are never destroyed: host threads may still ask for formats while exit-time
// destructors run.
const std::vector<FormatTableEntry>& initFormatTable() {
    // Row order matters when two rows share an extension, because lookups stop at the first match.
    // The vector must not grow or be copied for use elsewhere, since override rows hold addresses
    // of its elements.
    static const std::vector<FormatTableEntry>& table = *new const std::vector<FormatTableEntry>{
        row("ZLKR", "Zelkor Custom File", "Zelkor Custom File", "zelkor", 2, 0),
        row("FLAC", "FLAC", "Free Lossless Audio Codec", "flac", 1, 0),
        row("mkv ", "MKV", "Matroska", "mkv,mk3d,mka,mks", 1, 0),
        row("ogg ", "OGG", "Theora", "ogg,ogv", 2, 0),
        row("Opus", "OPUS", "Opus Interactive Audio Codec", "opus", 1, 0),
        row("flv ", "FLV", "Flash Video", "flv,f4v,f4p,f4a,f4b", 2, 0),
        row("webm", "WEBM", "WebM", "webm,weba,webp", 3, 0),
        row("bink", "BINK", "Bink Video", "bik,bk2", 2, 0),
        row("ivf ", "IVF", "Indeo Video File (VP8/VP9/AV1)", "ivf", 2, 0),
        row("apng", "APNG", "Animated Portable Network Graphics", "apng", 2, 0),
        row("SPX ", "SPEEX", "Speex", "spx", 1, 0),
        row("QOI ", "QOI", "Quite OK Image Format", "qoi", 0, 0),
        row("DTS ", "DTS", "DTS", "dts,dtshd", 1, 0),
        row("YV12", "YUV4MPEG2", "YUV4MPEG2", "y4m", 2, 0),
        row("MJPG", "MJPG", "Motion JPEG", "mjpg,mjpeg", 2, 0),
        row("360 ", "360", "Go Pro 360", "360", 2, 0),
        row("Vfw ", "AVI", "Audio Video Interleave", "avi", 2, 0),
        row("MooV", "MOV", "QuickTime File Format", "mov,qt", 2, 0),
        row("mpg3", "MP3", "MPEG-2 Audio Layer III", "mp3", 1, 0),
        row("mpg4", "MP4", "MPEG-4", "mp4,m4a,m4p,m4b,m4r,m4v", 2, 0),
        row("mxf ", "MXF", "Material Exchange Format", "mxf", 2, 0),
        row("WAVE", "WAVE", "Waveform Audio File Format", "wav,wave", 1, 0),
        row("wmv3", "WMV", "Windows Media Video", "wmv", 2, 0),
        row("aac ", "AAC", "Advanced Audio Coding", "aac", 1, 0),
        row("mpg ", "MPG", "Moving Picture Experts Group", "mpg", 2, 0),
        row("ts  ", "TS", "MPEG transport stream", "ts,tsv,tsa,m2t", 2, 0),
        row("WMA ", "WMA", "Windows Media Audio", "wma", 2, 0),
        row("vob ", "VOB", "Vob", "vob", 2, 0),
        row("AC3 ", "AC3", "Dolby AC-3", "ac3", 1, 0),
        row("3GPP", "3GP", "3GP", "3gp", 2, 0),
        row("AIFF", "AIFF", "Audio Interchange File Format", "aif,aiff,aifc", 1, 0),
        row("gif ", "GIF", "Graphics Interchange Format", "gif", 0, 2),
        row("jpeg", "JPEG", "JPEG", "jpg,jpeg,jpe,jif,jfif,jfi,jxl", 0, 2),
        row("TIFF", "TIFF", "Tag Image File Format", "tiff,tif", 0, 2),
        row("PNGf", "PNG", "Portable Network Graphics", "png", 0, 2),
    };
    return table;
}

const std::vector<FormatCodecOverride>& initFormatCodecTable() {
    // A format may have several rows, each with its own flags. For "mp4", the AV1 row applies to
    // every host, the HEVC row only to Audition and the HAP row to none, so merging rows would
    // change where a codec counts.
    static const std::vector<FormatCodecOverride>& table = *new const std::vector<FormatCodecOverride>{
        overrideRow("mp4", {AV_CODEC_ID_AV1, AV_CODEC_ID_VP9, AV_CODEC_ID_VORBIS, AV_CODEC_ID_OPUS}, 0),
        overrideRow("mov", {AV_CODEC_ID_FFV1, AV_CODEC_ID_VORBIS, AV_CODEC_ID_AC3, AV_CODEC_ID_HQ_HQA}, 0),
        overrideRow("avi", {AV_CODEC_ID_VORBIS}, 0),
        overrideRow("mp4", {AV_CODEC_ID_HEVC}, formatOverrideAuditionOnly),
        overrideRow("mov", {AV_CODEC_ID_HEVC}, formatOverrideAuditionOnly),
        overrideRow("mp4", {AV_CODEC_ID_HAP}, formatOverrideInactive),
        overrideRow("mov", {AV_CODEC_ID_HAP}, formatOverrideInactive),
        overrideRow("avi", {AV_CODEC_ID_HAP}, formatOverrideInactive),
    };
    return table;
}

std::vector<std::string> splitCommaList(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        // For "mov,qt" the first search finds the comma at 3 and stores "mov"; the next starts at
        // 4, finds none and stores "qt". After a trailing comma, start equals the length, which
        // substr accepts and turns into an empty piece.
        const std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

bool containsString(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Whole pieces are compared rather than substrings, so "mp" does not find the "mp4" row. An empty
// extension finds nothing because no row has an empty piece. The returned pointer stays valid for
// the rest of the process, and callers may compare it with the pointers in the override rows.
const FormatTableEntry* findFormatByExtension(const std::string& extension) {
    for (const FormatTableEntry& entry : initFormatTable())
        if (containsString(splitCommaList(entry.extensions), extension)) return &entry;
    return nullptr;
}

bool isFormatOverrideActive(const FormatCodecOverride& row, std::uint32_t hostApp) noexcept {
    // This flag wins over the others, so a row carrying it is off whatever the host.
    if ((row.flags & formatOverrideInactive) != 0) return false;
    // Bit 1 alone switches a row off, and bit 2 beside it lifts that; bit 2 alone has no effect.
    // For example, flags 1 give false, while flags 3 go on to the host test.
    if ((row.flags & formatOverrideFlagBit1) != 0 && (row.flags & formatOverrideFlagBit2) == 0) return false;
    if ((row.flags & formatOverrideAuditionOnly) != 0 && hostApp != kHostAppAudition) return false;
    return true;
}

// The host changes the result for classes 1, 2 and 3 but not for class 0. Class 3, for instance,
// gives 8 in Audition and 16 elsewhere, and a class outside 0 to 3 gives 0.
std::int32_t formatFlagsForClass(std::uint32_t formatClass, std::uint32_t hostApp) noexcept {
    const bool audition = hostApp == kHostAppAudition;
    switch (formatClass) {
        case 0: return 16;
        case 1: return audition ? 4 : 0;
        case 2: return audition ? 8 : 0;
        case 3: return audition ? 8 : 16;
        default: return 0;
    }
}

namespace {

// One matching extension claims the whole row: "m4v" in the configuration also covers files ending
// in "mp4". The comparison is exact, so a configured entry matches only when written in lower case
// without a dot.
bool namedByOverrideExtension(const FormatTableEntry& row, const ZelUserConfig& config) {
    const std::vector<std::string> extensions = splitCommaList(row.extensions);
    return std::any_of(config.overrideExtensions.begin(), config.overrideExtensions.end(),
                       [&](const std::string& extension) { return containsString(extensions, extension); });
}

}  // namespace

// The row must be an element of the format table itself, because overrides are matched by address
// and a copy would match none of them.
bool isFormatClaimedByOverride(const FormatTableEntry& row, const ZelUserConfig& config, std::uint32_t hostApp) {
    // Exclusion comes before everything else, so even an extension the user listed cannot bring
    // the row back for that host.
    if ((row.hostExclusionMask & formatHostBit(hostApp)) != 0) return false;
    if (!config.disableAutomaticOverride) {
        for (const FormatCodecOverride& override : initFormatCodecTable())
            if (override.format == &row && isFormatOverrideActive(override, hostApp)) return true;
    }
    // Reached also when automatic override is off, which keeps the user's own extensions working
    // independently of that switch.
    return namedByOverrideExtension(row, config);
}

bool isClipClaimedByOverride(std::int32_t streamIndex, const std::string& extension, const ZelUserConfig& config,
                             std::uint32_t hostApp, const std::vector<std::int32_t>* codecIds) {
    // Tested before the extension is looked up, so a nonzero stream is claimed even when the
    // extension is in no row.
    if (streamIndex != 0) return true;
    const FormatTableEntry* row = findFormatByExtension(extension);
    if (row == nullptr) return false;
    // The user's choice needs no codec match and ignores disableAutomaticOverride, so it has to
    // precede the next test.
    if (namedByOverrideExtension(*row, config)) return true;
    if (config.disableAutomaticOverride || codecIds == nullptr) return false;
    // One common codec in any stream is enough. An "mp4" with an Opus stream is claimed in every
    // host; one whose only listed codec is HEVC is claimed in Audition alone.
    for (const FormatCodecOverride& override : initFormatCodecTable()) {
        if (override.format != row || override.codecs.empty() || !isFormatOverrideActive(override, hostApp)) continue;
        for (std::int32_t codec : override.codecs)
            if (std::find(codecIds->begin(), codecIds->end(), codec) != codecIds->end()) return true;
    }
    return false;
}
