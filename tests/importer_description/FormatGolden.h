/*
 * Holds the expected values that the format tests compare with what the importer copies into host
 * entries. The test walks the rows by position, so their order is part of the expectation, and the
 * names are compared whole, with the suffix already in them. Two flag columns and a mark for rows
 * that one host does not get let a single table serve several hosts.
 */
#pragma once
// The formats as the host must receive them: one row per format entry, in the order of
// imGetIndFormat, with the flags for Premiere Pro and for Audition.
#include <cstdint>
#include <string>
#include <vector>

namespace zeltest {

// Rows are filled by position, so a new or moved field has to be carried through the whole table.
// The two flag fields share a type, and swapping them would still compile.
struct GoldenFormat {
    // Four characters, padded with spaces where needed, as in "ts  ". The read-back yields four
    // bytes, so a dropped space would make the comparison fail.
    const char* fileType;
    // Also the value expected for After Effects and Media Encoder, as the test takes the other
    // column for Audition alone. The webm row shows why there are two: 16 here, 8 for Audition.
    std::int32_t flagsPremiere;
    std::int32_t flagsAudition;
    const char* formatName;
    // The host field has 32 bytes including the closing zero, so 31 characters is the limit. The
    // ZLKR short name has 31 and fills it exactly.
    const char* shortName;
    // Compared as a vector, so the order of the items counts as well as their text.
    std::vector<std::string> extensions;
    // Cannot be derived from the flags: QOI has 16 in both columns and is false here, so it stays
    // in the After Effects list.
    bool stillImage;  // hidden from After Effects
};

inline const std::vector<GoldenFormat>& goldenFormats() {
    // A function-local static is built once, on the first call, and lives until the program ends,
    // so the returned reference stays valid. Of the 35 rows the last four are marked stillImage,
    // which leaves the first 31 for After Effects.
    static const std::vector<GoldenFormat> rows = {
        {"ZLKR", 0, 8, "Zelkor Custom File by Corvantis", "Zelkor Custom File by Corvantis", {"zelkor"}, false},
        {"FLAC", 0, 4, "Free Lossless Audio Codec by Corvantis Zelkor", "FLAC by Corvantis Zelkor", {"flac"}, false},
        {"mkv ", 0, 4, "Matroska by Corvantis Zelkor", "MKV by Corvantis Zelkor", {"mkv", "mk3d", "mka", "mks"}, false},
        {"ogg ", 0, 8, "Theora by Corvantis Zelkor", "OGG by Corvantis Zelkor", {"ogg", "ogv"}, false},
        {"Opus", 0, 4, "Opus Interactive Audio Codec by Corvantis Zelkor", "OPUS by Corvantis Zelkor", {"opus"}, false},
        {"flv ", 0, 8, "Flash Video by Corvantis Zelkor", "FLV by Corvantis Zelkor", {"flv", "f4v", "f4p", "f4a", "f4b"}, false},
        {"webm", 16, 8, "WebM by Corvantis Zelkor", "WEBM by Corvantis Zelkor", {"webm", "weba", "webp"}, false},
        {"bink", 0, 8, "Bink Video by Corvantis Zelkor", "BINK by Corvantis Zelkor", {"bik", "bk2"}, false},
        {"ivf ", 0, 8, "Indeo Video File (VP8/VP9/AV1) by Corvantis Zelkor", "IVF by Corvantis Zelkor", {"ivf"}, false},
        {"apng", 0, 8, "Animated Portable Network Graphics by Corvantis Zelkor", "APNG by Corvantis Zelkor", {"apng"}, false},
        {"SPX ", 0, 4, "Speex by Corvantis Zelkor", "SPEEX by Corvantis Zelkor", {"spx"}, false},
        {"QOI ", 16, 16, "Quite OK Image Format by Corvantis Zelkor", "QOI by Corvantis Zelkor", {"qoi"}, false},
        {"DTS ", 0, 4, "DTS by Corvantis Zelkor", "DTS by Corvantis Zelkor", {"dts", "dtshd"}, false},
        {"YV12", 0, 8, "YUV4MPEG2 by Corvantis Zelkor", "YUV4MPEG2 by Corvantis Zelkor", {"y4m"}, false},
        {"MJPG", 0, 8, "Motion JPEG by Corvantis Zelkor", "MJPG by Corvantis Zelkor", {"mjpg", "mjpeg"}, false},
        {"360 ", 0, 8, "Go Pro 360 by Corvantis Zelkor", "360 by Corvantis Zelkor", {"360"}, false},
        {"Vfw ", 0, 8, "Audio Video Interleave by Corvantis Zelkor", "AVI by Corvantis Zelkor", {"avi"}, false},
        {"MooV", 0, 8, "QuickTime File Format by Corvantis Zelkor", "MOV by Corvantis Zelkor", {"mov", "qt"}, false},
        {"mpg3", 0, 4, "MPEG-2 Audio Layer III by Corvantis Zelkor", "MP3 by Corvantis Zelkor", {"mp3"}, false},
        {"mpg4", 0, 8, "MPEG-4 by Corvantis Zelkor", "MP4 by Corvantis Zelkor", {"mp4", "m4a", "m4p", "m4b", "m4r", "m4v"}, false},
        {"mxf ", 0, 8, "Material Exchange Format by Corvantis Zelkor", "MXF by Corvantis Zelkor", {"mxf"}, false},
        {"WAVE", 0, 4, "Waveform Audio File Format by Corvantis Zelkor", "WAVE by Corvantis Zelkor", {"wav", "wave"}, false},
        {"wmv3", 0, 8, "Windows Media Video by Corvantis Zelkor", "WMV by Corvantis Zelkor", {"wmv"}, false},
        {"aac ", 0, 4, "Advanced Audio Coding by Corvantis Zelkor", "AAC by Corvantis Zelkor", {"aac"}, false},
        {"mpg ", 0, 8, "Moving Picture Experts Group by Corvantis Zelkor", "MPG by Corvantis Zelkor", {"mpg"}, false},
        {"ts  ", 0, 8, "MPEG transport stream by Corvantis Zelkor", "TS by Corvantis Zelkor", {"ts", "tsv", "tsa", "m2t"}, false},
        {"WMA ", 0, 8, "Windows Media Audio by Corvantis Zelkor", "WMA by Corvantis Zelkor", {"wma"}, false},
        {"vob ", 0, 8, "Vob by Corvantis Zelkor", "VOB by Corvantis Zelkor", {"vob"}, false},
        {"AC3 ", 0, 4, "Dolby AC-3 by Corvantis Zelkor", "AC3 by Corvantis Zelkor", {"ac3"}, false},
        {"3GPP", 0, 8, "3GP by Corvantis Zelkor", "3GP by Corvantis Zelkor", {"3gp"}, false},
        {"AIFF", 0, 4, "Audio Interchange File Format by Corvantis Zelkor", "AIFF by Corvantis Zelkor", {"aif", "aiff", "aifc"}, false},
        {"gif ", 16, 16, "Graphics Interchange Format by Corvantis Zelkor", "GIF by Corvantis Zelkor", {"gif"}, true},
        {"jpeg", 16, 16, "JPEG by Corvantis Zelkor", "JPEG by Corvantis Zelkor",
         {"jpg", "jpeg", "jpe", "jif", "jfif", "jfi", "jxl"}, true},
        {"TIFF", 16, 16, "Tag Image File Format by Corvantis Zelkor", "TIFF by Corvantis Zelkor", {"tiff", "tif"}, true},
        {"PNGf", 16, 16, "Portable Network Graphics by Corvantis Zelkor", "PNG by Corvantis Zelkor", {"png"}, true},
    };
    return rows;
}

}  // namespace zeltest
