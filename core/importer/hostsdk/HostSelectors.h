/*
 * Names the plain numbers that pass between host and importer: the selector that comes in, the
 * result code that goes back, and the values found in records or handed to suite calls. They are
 * untyped integers rather than enums, so the compiler cannot tell one group from another: 5 is
 * imImportImage as a selector, imOtherErr as a result and imRenderIntent_SpeculativePrefetch as an
 * intent. The values are a contract with the host and must not be renumbered. The selector and
 * result lists have gaps, so neither can index a table without holes.
 */
#pragma once
// The host's importer selector numbers, importer result codes, render qualities, render intents
// and message event types, under the names the host gives them.
#include <cstdint>

// Importer selectors (the first argument of the importer entry).
inline constexpr int32_t imInit = 0;
inline constexpr int32_t imShutdown = 1;
inline constexpr int32_t imImportImage = 5;
inline constexpr int32_t imQuietFile = 8;
// Ends the span in which a clip holds its ClipHostSuites. releaseClipHostSuites skips null slots
// and clears the rest, so a clip that got only some suites still releases exactly what it
// acquired, and a repeated release does nothing.
inline constexpr int32_t imCloseFile = 9;
inline constexpr int32_t imAnalysis = 12;
inline constexpr int32_t imDataRateAnalysis = 13;
// Answered through HostFormatEntry, whose extension list needs an empty item at its end: two
// extensions "abc" and "de" take 4 + 3 bytes plus one more zero, 8 in all.
inline constexpr int32_t imGetIndFormat = 14;
inline constexpr int32_t imGetMetaData = 23;
inline constexpr int32_t imSetMetaData = 24;
// The size in HostAudioRecord counts samples per channel, not in total: a stereo request of 1024
// means two buffers of 1024 floats each.
inline constexpr int32_t imImportAudio7 = 25;
inline constexpr int32_t imGetIndPixelFormat = 27;
inline constexpr int32_t imGetSupports7 = 28;
inline constexpr int32_t imResetSequentialAudio = 29;
inline constexpr int32_t imGetSequentialAudio = 30;
inline constexpr int32_t imGetRollCrawlInfo = 32;
inline constexpr int32_t imRollCrawlRenderPage = 33;
inline constexpr int32_t imGetSupports8 = 36;
inline constexpr int32_t imGetInfo8 = 37;
// Test prefsLength before writing through prefs, because a length of 0 makes this a question about
// size, not a request to fill a block.
inline constexpr int32_t imGetPrefs8 = 38;
inline constexpr int32_t imOpenFile8 = 39;
inline constexpr int32_t imSaveFile8 = 40;
inline constexpr int32_t imDeleteFile8 = 41;
inline constexpr int32_t imCalcSize8 = 42;
inline constexpr int32_t imCheckTrim8 = 43;
inline constexpr int32_t imTrimFile8 = 44;
inline constexpr int32_t imGetPreferredFrameSize = 45;
inline constexpr int32_t imCreateAsyncImporter = 46;
// The request gives its time in ticks, while the frame cache suite is keyed by frame index, so a
// lookup needs a conversion with the Time suite's ticks per second. At a rate of 25/1, frame 3
// starts at 3 * ticksPerSecond / 25.
inline constexpr int32_t imGetSourceVideo = 47;
inline constexpr int32_t imDeferredProcessing = 48;
inline constexpr int32_t imGetPeakAudio = 49;
inline constexpr int32_t imRetargetAccelerator = 50;
inline constexpr int32_t imCopyFile = 51;
inline constexpr int32_t imGetTimeInfo8 = 52;
inline constexpr int32_t imSetTimeInfo8 = 53;
inline constexpr int32_t imGetSubTypeNames = 54;
inline constexpr int32_t imGetFileAttributes = 55;
inline constexpr int32_t imQueryDestinationPath = 56;
inline constexpr int32_t imQueryContentState = 57;
inline constexpr int32_t imGetIndColorProfile = 58;
inline constexpr int32_t imQueryInputFileList = 59;
inline constexpr int32_t imQueryStreamLabel = 60;
inline constexpr int32_t imInitiateAsyncClosedCaptionScan = 61;
inline constexpr int32_t imGetNextClosedCaption = 62;
inline constexpr int32_t imCompleteAsyncClosedCaptionScan = 63;
inline constexpr int32_t imGetAudioChannelLayout = 64;
inline constexpr int32_t imSelectClipFrameDescriptor = 65;
inline constexpr int32_t imPerformSourceSettingsCommand = 66;
inline constexpr int32_t imGetExtendedFormatInfo = 67;
inline constexpr int32_t imGetDataStreamsInfo = 68;
inline constexpr int32_t imGetDataStream = 69;
inline constexpr int32_t imGetDataSample = 70;
inline constexpr int32_t imGetSupportsPerInstancePrefs = 71;
inline constexpr int32_t imGetInstancePrefs = 72;
// The type written to HostColorSpaceRecord decides which fields carry the answer, so both must be
// set together. BT.709, for example, is type 3 with primaries, transfer and matrix all 1.
inline constexpr int32_t imGetIndColorSpace = 73;
inline constexpr int32_t imGetDataStreamChunk = 74;
inline constexpr int32_t imGetDataFileInfo = 75;
inline constexpr int32_t imGetDataHierarchy = 76;
inline constexpr int32_t imGetStreamInfo = 77;
inline constexpr int32_t imGetStreamTemporalSamples = 78;
inline constexpr int32_t imGetDataStreamVideoSyncTime = 79;
inline constexpr int32_t imGetCurrentSystemState = 80;
inline constexpr int32_t imGetInfo9 = 81;
inline constexpr int32_t imGetEmbeddedLUT = 82;

// Importer result codes (the entry's answer).
inline constexpr int32_t imNoErr = 0;
inline constexpr int32_t imTooWide = 1;
inline constexpr int32_t imBadFile = 2;
inline constexpr int32_t imUnsupported = 3;
inline constexpr int32_t imMemErr = 4;
inline constexpr int32_t imOtherErr = 5;
inline constexpr int32_t imNoContent = 6;
inline constexpr int32_t imBadRate = 7;
inline constexpr int32_t imBadCompression = 8;
inline constexpr int32_t imBadCodec = 9;
inline constexpr int32_t imNotFlat = 10;
inline constexpr int32_t imBadSndComp = 11;
inline constexpr int32_t imNoTimecode = 12;
inline constexpr int32_t imMissingComponent = 13;
inline constexpr int32_t imSaveErr = 14;
inline constexpr int32_t imDeleteErr = 15;
inline constexpr int32_t imNotFoundErr = 16;
inline constexpr int32_t imSetFile = 17;
// Not a failure: it asks the host to go on to further streams, so code that treats everything
// except imNoErr as an error would misread it.
inline constexpr int32_t imIterateStreams = 18;
inline constexpr int32_t imBadStreamIndex = 19;
inline constexpr int32_t imCantTrim = 20;
inline constexpr int32_t imDiskFull = 21;
inline constexpr int32_t imDiskErr = 22;
inline constexpr int32_t imFileShareViolation = 23;
inline constexpr int32_t imIterateFrameSizes = 24;
inline constexpr int32_t imMediaPending = 25;
inline constexpr int32_t imDRMControlled = 26;
inline constexpr int32_t imActivationFailed = 27;
inline constexpr int32_t imFrameNotFound = 28;
inline constexpr int32_t imBadHeader = 29;
inline constexpr int32_t imUnsupportedCompression = 30;
inline constexpr int32_t imFileOpenFailed = 31;
inline constexpr int32_t imFileHasNoImportableStreams = 32;
inline constexpr int32_t imFileReadFailed = 33;
inline constexpr int32_t imUnsupportedAudioFormat = 34;
inline constexpr int32_t imUnsupportedVideoBitDepth = 35;
inline constexpr int32_t imDecompressionError = 36;
inline constexpr int32_t imInvalidPreferences = 37;
// Starts with "in" where its neighbours start with "im", so a search by prefix misses it.
inline constexpr int32_t inFileNotAvailable = 38;
inline constexpr int32_t imRequiresProtectedContent = 39;
inline constexpr int32_t imNoCaptions = 40;
inline constexpr int32_t imMultipleDescription = 41;
inline constexpr int32_t imComplexEditList = 42;
inline constexpr int32_t malUnknownError = 99;
// A positive answer although it is not zero; it belongs to imGetSupports7, as the next two belong
// to imGetSupports8 and imGetSupportsPerInstancePrefs.
inline constexpr int32_t malSupports7 = 100;
inline constexpr int32_t malSupports8 = 101;
inline constexpr int32_t malSupportsPerInstancePrefs = 102;
inline constexpr int32_t imDelegate = 255;
inline constexpr int32_t imCancel = 300;
inline constexpr int32_t imBadFormatIndex = 301;
inline constexpr int32_t imIsCacheable = 400;

// Render quality of a video request (source-video record).
inline constexpr int32_t kPrRenderQuality_Invalid = -1;
// Zero is a real quality, so a zero-filled record asks for a draft and not for
// kPrRenderQuality_Invalid. The values rise with quality, which lets them be compared by size.
inline constexpr int32_t kPrRenderQuality_Draft = 0;
inline constexpr int32_t kPrRenderQuality_Low = 1;
inline constexpr int32_t kPrRenderQuality_Medium = 2;
inline constexpr int32_t kPrRenderQuality_High = 3;
inline constexpr int32_t kPrRenderQuality_Max = 4;

// Render intent of a video request (source-video record). The host also sends 10, which has no
// name here (it counts as a playback prefetch).
inline constexpr int32_t imRenderIntent_Unknown = -1;
// Zero means export here, so a cleared field does not read as unknown. Unlike the qualities, these
// numbers are no ranking; compare them one by one.
inline constexpr int32_t imRenderIntent_Export = 0;
inline constexpr int32_t imRenderIntent_Stopped = 1;
inline constexpr int32_t imRenderIntent_Scrubbing = 2;
inline constexpr int32_t imRenderIntent_Preroll = 3;
inline constexpr int32_t imRenderIntent_Playing = 4;
inline constexpr int32_t imRenderIntent_SpeculativePrefetch = 5;
inline constexpr int32_t imRenderIntent_Thumbnail = 6;
inline constexpr int32_t imRenderIntent_Analysis = 7;
inline constexpr int32_t imRenderIntent_ExportPreview = 8;
inline constexpr int32_t imRenderIntent_ExportProxies = 9;

// Event types of the host's Error suite. Choice: informational is 1 (only warning 2 and error 3
// are fixed by the callers).
inline constexpr uint32_t kHostEventTypeInformational = 1;
// Unsigned, unlike the selectors and results, to match the eventType parameter of
// HostErrorSuite::setEventString.
inline constexpr uint32_t kHostEventTypeWarning = 2;
inline constexpr uint32_t kHostEventTypeError = 3;

// Access mode of the host's frame buffer calls: read and write.
inline constexpr int32_t kHostPPixAccessReadWrite = 2;
// Read-write value of the file-open record that asks for write access.
inline constexpr int32_t kHostFileOpenReadWrite = 1;
// The file type the importer puts in the file-open record after a successful open ('SDK_').
inline constexpr uint32_t kHostOpenedFileType = 0x53444B5Fu; // 'SDK_'

// Host application codes answered by the App Info suite (item 0).
inline constexpr uint32_t kHostAppPremierePro = 0x5050726Fu;    // 'PPro'
// The first character sits in the highest byte: 'F' 0x46, 'X' 0x58, 'T' 0x54, 'C' 0x43.
// HostFormatEntry::fileType uses the opposite order, so codes cannot be carried over between the
// two unchanged.
inline constexpr uint32_t kHostAppAfterEffects = 0x46585443u;   // 'FXTC'
// The trailing space (0x20) is part of the code.
inline constexpr uint32_t kHostAppMediaEncoder = 0x414D4520u;   // 'AME '
inline constexpr uint32_t kHostAppAudition = 0x41644175u;       // 'AdAu'
inline constexpr uint32_t kHostAppPremiereElements = 0x5072456Cu; // 'PrEl'
