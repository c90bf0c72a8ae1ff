/*
 * Turns the host's numeric selectors and result codes into names. Both functions look the number
 * up in a table first, and differ in what they do on a miss: a selector gets a made-up label that
 * carries its last three digits, a result code goes on to a switch and may end at one fixed text.
 * Neither keeps state between calls, so they can be called from several threads at once.
 */
#include "importer/SelectorNames.h"

#include <array>
#include <cstddef>

namespace {

// Selector names indexed by number; gaps are numbers the SDK does not name.
constexpr std::array<const char*, 83> kSelectorNames = {
    "imInit", "imShutdown", nullptr, nullptr, nullptr, "imImportImage", nullptr, nullptr,        // 0-7
    "imQuietFile", "imCloseFile", nullptr, nullptr, "imAnalysis", "imDataRateAnalysis",            // 8-13
    "imGetIndFormat", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,      // 14-22
    "imGetMetaData", "imSetMetaData", "imImportAudio7", nullptr, "imGetIndPixelFormat",            // 23-27
    "imGetSupports7", "imResetSequentialAudio", "imGetSequentialAudio", nullptr,                   // 28-31
    "imGetRollCrawlInfo", "imRollCrawlRenderPage", nullptr, nullptr, "imGetSupports8",             // 32-36
    "imGetInfo8", "imGetPrefs8", "imOpenFile8", "imSaveFile8", "imDeleteFile8", "imCalcSize8",    // 37-42
    "imCheckTrim8", "imTrimFile8", "imGetPreferredFrameSize", "imCreateAsyncImporter",             // 43-46
    "imGetSourceVideo", "imDeferredProcessing", "imGetPeakAudio", "imRetargetAccelerator",         // 47-50
    "imCopyFile", "imGetTimeInfo8", "imSetTimeInfo8", "imGetSubTypeNames", "imGetFileAttributes",  // 51-55
    "imQueryDestinationPath", "imQueryContentState", "imGetIndColorProfile",                       // 56-58
    "imQueryInputFileList", "imQueryStreamLabel", "imInitiateAsyncClosedCaptionScan",              // 59-61
    "imGetNextClosedCaption", "imCompleteAsyncClosedCaptionScan", "imGetAudioChannelLayout",       // 62-64
    "imSelectClipFrameDescriptor", "imPerformSourceSettingsCommand", "imGetExtendedFormatInfo",    // 65-67
    "imGetDataStreamsInfo", "imGetDataStream", "imGetDataSample", "imGetSupportsPerInstancePrefs", // 68-71
    "imGetInstancePrefs", "imGetIndColorSpace", "imGetDataStreamChunk", "imGetDataFileInfo",       // 72-75
    "imGetDataHierarchy", "imGetStreamInfo", "imGetStreamTemporalSamples",                         // 76-78
    "imGetDataStreamVideoSyncTime", "imGetCurrentSystemState", "imGetInfo9", "imGetEmbeddedLUT",   // 79-82
};

}  // namespace

std::string selectorName(int selector) {
    // A negative selector wraps to a very large unsigned value, so the single size test below
    // rejects it together with numbers past the end.
    const auto index = static_cast<unsigned>(selector);
    // Gaps in the table are null, and building a std::string from null is undefined behaviour, so
    // the pointer is tested before it is returned. A gap such as 2 falls through to the label
    // below.
    if (index < kSelectorNames.size() && kSelectorNames[index]) return kSelectorNames[index];
    // Three characters from the hundreds, tens and units (truncating division, so negative and
    // large numbers give characters outside the digits, as the original table does).
    const int v = selector;
    std::string name = "Unnamed PrImporterSelector ";
    // Each digit is a quotient minus ten times the next higher quotient. Selector 83 gives 0, 8
    // and 3, so the name ends in "083". Selector 1234 gives 12 - 10 = 2, then 123 - 120 = 3, then
    // 4, so it ends in "234": the thousands are dropped and different numbers can share a label.
    // Selector -5 ends in "00+", because '0' - 5 is '+' in ASCII.
    name += static_cast<char>('0' + (v / 100 - v / 1000 * 10));
    name += static_cast<char>('0' + (v / 10 - v / 100 * 10));
    name += static_cast<char>('0' + v % 10);
    return name;
}

const char* importerErrorName(int result) noexcept {
    // The position in this list is the result code, 0 to 42, with no gaps and hence no null test.
    // A name inserted in the middle would shift every later code.
    static constexpr std::array<const char*, 43> kLowCodes = {
        "imNoErr", "imTooWide", "imBadFile", "imUnsupported", "imMemErr", "imOtherErr", "imNoContent",
        "imBadRate", "imBadCompression", "imBadCodec", "imNotFlat", "imBadSndComp", "imNoTimecode",
        "imMissingComponent", "imSaveErr", "imDeleteErr", "imNotFoundErr", "imSetFile", "imIterateStreams",
        "imBadStreamIndex", "imCantTrim", "imDiskFull", "imDiskErr", "imFileShareViolation",
        "imIterateFrameSizes", "imMediaPending", "imDRMControlled", "imActivationFailed", "imFrameNotFound",
        "imBadHeader", "imUnsupportedCompression", "imFileOpenFailed", "imFileHasNoImportableStreams",
        "imFileReadFailed", "imUnsupportedAudioFormat", "imUnsupportedVideoBitDepth", "imDecompressionError",
        "imInvalidPreferences", "inFileNotAvailable", "imRequiresProtectedContent", "imNoCaptions",
        "imMultipleDescription", "imComplexEditList"};
    // The sign is tested before the cast, since a negative code would otherwise become a huge
    // index.
    if (result >= 0 && static_cast<std::size_t>(result) < kLowCodes.size()) return kLowCodes[result];
    // These codes lie too far apart for a table. Values between the ranges, such as 43 to 98,
    // reach the default.
    switch (result) {
    case 99: return "malUnknownError";
    case 100: return "malSupports7";
    case 101: return "malSupports8";
    case 102: return "malSupportsPerInstancePrefs";
    case 255: return "imDelegate";
    case 300: return "imCancel";
    case 301: return "imBadFormatIndex";
    case 400: return "imIsCacheable";
    default: return "UNNAMED ERROR";
    }
}
