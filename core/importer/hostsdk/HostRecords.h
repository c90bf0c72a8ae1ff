#pragma once
// The records the host hands to the importer's selectors. Packed: every stated byte offset is
// the host's and is checked below. Fields whose role the importer does not know are named by
// their offset; "reserved" spans are bytes the importer never touches.
//
// Most clip records begin with the clip's private-data handle (HostHandle privateData at byte 0)
// and, where the importer reads the clip's preference block from the record, its address at the
// byte given. Layout choices where no offset is fixed by the importer's callers are marked
// "choice" and listed here:
//   HostFileInfo: privateData at 216, filePath (zero-terminated UTF-16) at 224, size 5357.
//   HostFileOpenRecord: whole layout (privateData 0, filePath 8, streamIndex 16, readWrite 20,
//     fileRef 24, fileType 32), size 40.
//   HostPrefsRecord: whole layout (firstTime 0, prefsLength 4, prefs 8), size 16.
//   HostAnalysisRecord: bufferSize 16, buffer 20, size 28.
//   HostPreferredFrameSize: reserved word at 16, size 32.
//   HostTimeInfo: logComment (256 chars) at 68, dataType at 324, size 328.
//   HostColorSpaceRecord: privateData 0, size 76.
//   HostSourceVideoRecord: privateData 0, streamIndex 8, size 96.
//   HostAudioRecord: privateData 20, size 36.
//   HostClipFrameDescriptor / HostClipFrameDescriptorRecord: whole layout, sizes 24 and 56.
//   HostImporterInfo: size 80. HostFormatEntry: 208 reserved bytes after the extension list.
//   HostMetaDataRecord: whole layout (privateData 0, type 8, size 12, buffer 16), size 24.
#include "importer/hostsdk/HostTypes.h"

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// imInit: what the importer tells the host about itself.
struct HostImporterInfo {
    uint8_t reserved0[8];
    uint8_t bytes8to15[8];     // written zero
    uint8_t reserved16[20];
    int32_t field36;           // written 1
    int32_t dontCache;         // 1: the host must not cache the importer's frames
    uint8_t bytes44to51[8];    // written zero
    int32_t priority;          // the importer's priority among importers of one format
    uint8_t reserved56[8];
    int32_t field64;           // written 0
    uint8_t reserved68[4];
    int32_t field72;           // written 0 when the interface version is above 5
    uint8_t reserved76[4];
};
static_assert(offsetof(HostImporterInfo, bytes8to15) == 8);
static_assert(offsetof(HostImporterInfo, field36) == 36);
static_assert(offsetof(HostImporterInfo, dontCache) == 40);
static_assert(offsetof(HostImporterInfo, bytes44to51) == 44);
static_assert(offsetof(HostImporterInfo, priority) == 52);
static_assert(offsetof(HostImporterInfo, field64) == 64);
static_assert(offsetof(HostImporterInfo, field72) == 72);
static_assert(sizeof(HostImporterInfo) == 80);

// imGetIndFormat: one format the importer offers (764 bytes).
struct HostFormatEntry {
    uint32_t fileType;         // four-character code, first character in the lowest byte
    int32_t flags;             // by the format's class
    int32_t field8;            // written 0
    char formatName[256];
    char shortName[32];
    char extensions[256];      // NUL-terminated items one after the other, then an empty item
    uint8_t reserved556[208];
};
static_assert(offsetof(HostFormatEntry, fileType) == 0);
static_assert(offsetof(HostFormatEntry, flags) == 4);
static_assert(offsetof(HostFormatEntry, field8) == 8);
static_assert(offsetof(HostFormatEntry, formatName) == 12);
static_assert(offsetof(HostFormatEntry, shortName) == 268);
static_assert(offsetof(HostFormatEntry, extensions) == 300);
static_assert(sizeof(HostFormatEntry) == 764);

// imOpenFile8 (choice: whole layout).
struct HostFileOpenRecord {
    HostHandle privateData;    // the clip's private-data handle, null until the importer makes it
    const char16_t* filePath;  // zero-terminated UTF-16
    int32_t streamIndex;       // the stream this clip stands for, -1 for none
    int32_t readWrite;         // kHostFileOpenReadWrite asks for write access
    HostFileRef fileRef;       // the opened file, set by the importer
    uint32_t fileType;         // set by the importer ('SDK_')
    uint32_t reserved36;
};
static_assert(offsetof(HostFileOpenRecord, privateData) == 0);
static_assert(offsetof(HostFileOpenRecord, filePath) == 8);
static_assert(offsetof(HostFileOpenRecord, streamIndex) == 16);
static_assert(offsetof(HostFileOpenRecord, readWrite) == 20);
static_assert(offsetof(HostFileOpenRecord, fileRef) == 24);
static_assert(offsetof(HostFileOpenRecord, fileType) == 32);
static_assert(sizeof(HostFileOpenRecord) == 40);

// imGetInfo8: what the importer tells the host about a file.
struct HostFileInfo {
    uint8_t hasVideo;                 // 0
    uint8_t hasAudio;                 // 1
    int32_t imageWidth;               // 2
    int32_t imageHeight;              // 6
    uint8_t reserved10[4];
    int32_t field14;                  // 14, written -1
    uint8_t byte18;                   // 18, written 0
    uint8_t reserved19[3];
    uint8_t alphaType;                // 22: 1 with alpha, else 5
    uint8_t reserved23[8];
    uint8_t isStill;                  // 31: 1 for a still without rate or duration
    uint8_t reserved32[2];
    int32_t pixelAspectNum;           // 34
    int32_t pixelAspectDen;           // 38
    uint8_t reserved42[4];
    uint32_t importerId;              // 46 (0x2E): the host's id of this importer for the clip
    int32_t field50;                  // 50 (0x32), preset 0
    union {                           // 54 (0x36): preset as i64 1, the video step writes i32 1
        int64_t field54Wide;
        int32_t field54;
    };
    uint8_t reserved62[20];
    HostString codecDescription;      // 82
    int32_t colorInfoSupported;       // 98: 1 when the importer describes the colour space
    uint8_t reserved102[60];
    int32_t frameRateNum;             // 162
    int32_t frameRateDen;             // 166
    uint8_t reserved170[4];
    int32_t audioChannels;            // 174
    float audioSampleRate;            // 178
    int32_t audioSampleType;          // 182
    int64_t audioDurationSamples;     // 186
    int32_t accessModes;              // 194 (0xC2)
    uint8_t reserved198[8];
    char* prefs;                      // 206: the clip's preference block, host memory (newPtr)
    uint8_t dataRateFlag;             // 214 (0xD6)
    uint8_t reserved215;
    HostHandle privateData;           // 216 (choice)
    const char16_t* filePath;         // 224 (choice): zero-terminated UTF-16
    uint8_t reserved232[505];
    uint8_t byte2E1;                  // 737 (0x2E1), preset 0
    uint8_t reserved738[4611];
    int64_t frameCount;               // 5349: duration in frames
};
static_assert(offsetof(HostFileInfo, hasVideo) == 0);
static_assert(offsetof(HostFileInfo, hasAudio) == 1);
static_assert(offsetof(HostFileInfo, imageWidth) == 2);
static_assert(offsetof(HostFileInfo, imageHeight) == 6);
static_assert(offsetof(HostFileInfo, field14) == 14);
static_assert(offsetof(HostFileInfo, byte18) == 18);
static_assert(offsetof(HostFileInfo, alphaType) == 22);
static_assert(offsetof(HostFileInfo, isStill) == 31);
static_assert(offsetof(HostFileInfo, pixelAspectNum) == 34);
static_assert(offsetof(HostFileInfo, pixelAspectDen) == 38);
static_assert(offsetof(HostFileInfo, importerId) == 0x2E);
static_assert(offsetof(HostFileInfo, field50) == 0x32);
static_assert(offsetof(HostFileInfo, field54Wide) == 0x36);
static_assert(offsetof(HostFileInfo, field54) == 54);
static_assert(offsetof(HostFileInfo, codecDescription) == 82);
static_assert(offsetof(HostFileInfo, colorInfoSupported) == 98);
static_assert(offsetof(HostFileInfo, frameRateNum) == 162);
static_assert(offsetof(HostFileInfo, frameRateDen) == 166);
static_assert(offsetof(HostFileInfo, audioChannels) == 174);
static_assert(offsetof(HostFileInfo, audioSampleRate) == 178);
static_assert(offsetof(HostFileInfo, audioSampleType) == 182);
static_assert(offsetof(HostFileInfo, audioDurationSamples) == 186);
static_assert(offsetof(HostFileInfo, accessModes) == 0xC2);
static_assert(offsetof(HostFileInfo, prefs) == 206);
static_assert(offsetof(HostFileInfo, dataRateFlag) == 0xD6);
static_assert(offsetof(HostFileInfo, privateData) == 216);
static_assert(offsetof(HostFileInfo, filePath) == 224);
static_assert(offsetof(HostFileInfo, byte2E1) == 0x2E1);
static_assert(offsetof(HostFileInfo, frameCount) == 5349);
static_assert(sizeof(HostFileInfo) == 5357);

// imGetPrefs8 (choice: whole layout).
struct HostPrefsRecord {
    uint8_t firstTime;         // 1 while the host creates the clip's settings
    uint8_t reserved1[3];
    int32_t prefsLength;       // 0: the importer sets the length it needs
    char* prefs;               // the host's buffer of prefsLength bytes
};
static_assert(offsetof(HostPrefsRecord, firstTime) == 0);
static_assert(offsetof(HostPrefsRecord, prefsLength) == 4);
static_assert(offsetof(HostPrefsRecord, prefs) == 8);
static_assert(sizeof(HostPrefsRecord) == 16);

// imAnalysis.
struct HostAnalysisRecord {
    HostHandle privateData;
    char* prefs;               // 8
    int32_t bufferSize;        // 16 (choice)
    char* buffer;              // 20 (choice)
};
static_assert(offsetof(HostAnalysisRecord, privateData) == 0);
static_assert(offsetof(HostAnalysisRecord, prefs) == 8);
static_assert(offsetof(HostAnalysisRecord, bufferSize) == 16);
static_assert(offsetof(HostAnalysisRecord, buffer) == 20);
static_assert(sizeof(HostAnalysisRecord) == 28);

// imGetPreferredFrameSize.
struct HostPreferredFrameSize {
    HostHandle privateData;
    char* prefs;               // 8
    int32_t reserved16;
    int32_t index;             // 20: which size the host asks for
    int32_t width;             // 24
    int32_t height;            // 28
};
static_assert(offsetof(HostPreferredFrameSize, privateData) == 0);
static_assert(offsetof(HostPreferredFrameSize, prefs) == 8);
static_assert(offsetof(HostPreferredFrameSize, index) == 20);
static_assert(offsetof(HostPreferredFrameSize, width) == 24);
static_assert(offsetof(HostPreferredFrameSize, height) == 28);
static_assert(sizeof(HostPreferredFrameSize) == 32);

// imGetTimeInfo8.
struct HostTimeInfo {
    HostHandle privateData;
    char* prefs;               // 8
    char timecode[18];         // 16: zero-terminated, at most 17 characters
    int32_t timecodeRate;      // 34
    int32_t timecodeScale;     // 38
    char altTimecode[18];      // 42
    int32_t altTimecodeRate;   // 60
    int32_t altTimecodeScale;  // 64
    char logComment[256];      // 68 (choice)
    int32_t dataType;          // 324 (choice): the field after the log comment
};
static_assert(offsetof(HostTimeInfo, privateData) == 0);
static_assert(offsetof(HostTimeInfo, prefs) == 8);
static_assert(offsetof(HostTimeInfo, timecode) == 16);
static_assert(offsetof(HostTimeInfo, timecodeRate) == 34);
static_assert(offsetof(HostTimeInfo, timecodeScale) == 38);
static_assert(offsetof(HostTimeInfo, altTimecode) == 42);
static_assert(offsetof(HostTimeInfo, altTimecodeRate) == 60);
static_assert(offsetof(HostTimeInfo, altTimecodeScale) == 64);
static_assert(offsetof(HostTimeInfo, logComment) == 68);
static_assert(offsetof(HostTimeInfo, dataType) == 324);
static_assert(sizeof(HostTimeInfo) == 328);

// imGetIndColorSpace.
struct HostColorSpaceRecord {
    HostHandle privateData;    // 0 (choice)
    int32_t colorSpaceType;    // 8: 5 named by the string at 32, 3 given by the code points at 48
    uint8_t reserved12[20];
    HostString colorSpaceName; // 32
    int32_t primaries;         // 48 (H.273 code points)
    int32_t transfer;          // 52
    int32_t matrix;            // 56
    int32_t field60;           // 60, written 8
    uint8_t bytes64to75[12];   // 64, written zero
};
static_assert(offsetof(HostColorSpaceRecord, privateData) == 0);
static_assert(offsetof(HostColorSpaceRecord, colorSpaceType) == 8);
static_assert(offsetof(HostColorSpaceRecord, colorSpaceName) == 32);
static_assert(offsetof(HostColorSpaceRecord, primaries) == 48);
static_assert(offsetof(HostColorSpaceRecord, transfer) == 52);
static_assert(offsetof(HostColorSpaceRecord, matrix) == 56);
static_assert(offsetof(HostColorSpaceRecord, field60) == 60);
static_assert(offsetof(HostColorSpaceRecord, bytes64to75) == 64);
static_assert(sizeof(HostColorSpaceRecord) == 76);

// imGetIndPixelFormat.
struct HostPixelFormatIndexRecord {
    HostHandle privateData;
    uint32_t pixelFormat;      // 8: the host pixel format of the index asked for
    char* prefs;               // 12
};
static_assert(offsetof(HostPixelFormatIndexRecord, privateData) == 0);
static_assert(offsetof(HostPixelFormatIndexRecord, pixelFormat) == 8);
static_assert(offsetof(HostPixelFormatIndexRecord, prefs) == 12);
static_assert(sizeof(HostPixelFormatIndexRecord) == 20);

// imGetSourceVideo.
struct HostSourceVideoRecord {
    HostHandle privateData;    // 0 (choice)
    int32_t streamIndex;       // 8 (choice)
    int64_t frameTime;         // 12: in the host's ticks
    HostFrameFormat* formats;  // 20: wanted frame formats; the first entry is answered
    int32_t formatCount;       // 28
    uint8_t reserved32[4];
    PPixHand* outFrame;        // 36: where the delivered buffer goes
    char* prefs;               // 44
    uint8_t reserved52[20];
    int32_t renderQuality;     // 72
    int32_t renderIntent;      // 76
    double rate;               // 80
    double playDirection;      // 88: 1.0 forward
};
static_assert(offsetof(HostSourceVideoRecord, privateData) == 0);
static_assert(offsetof(HostSourceVideoRecord, streamIndex) == 8);
static_assert(offsetof(HostSourceVideoRecord, frameTime) == 12);
static_assert(offsetof(HostSourceVideoRecord, formats) == 20);
static_assert(offsetof(HostSourceVideoRecord, formatCount) == 28);
static_assert(offsetof(HostSourceVideoRecord, outFrame) == 36);
static_assert(offsetof(HostSourceVideoRecord, prefs) == 44);
static_assert(offsetof(HostSourceVideoRecord, renderQuality) == 72);
static_assert(offsetof(HostSourceVideoRecord, renderIntent) == 76);
static_assert(offsetof(HostSourceVideoRecord, rate) == 80);
static_assert(offsetof(HostSourceVideoRecord, playDirection) == 88);
static_assert(sizeof(HostSourceVideoRecord) == 96);

// imImportAudio7.
struct HostAudioRecord {
    int64_t position;          // 0: first sample wanted; negative continues after the last request
    uint32_t size;             // 8: samples wanted per channel
    float** buffers;           // 12: one float buffer per channel
    HostHandle privateData;    // 20 (choice)
    char* prefs;               // 28
};
static_assert(offsetof(HostAudioRecord, position) == 0);
static_assert(offsetof(HostAudioRecord, size) == 8);
static_assert(offsetof(HostAudioRecord, buffers) == 12);
static_assert(offsetof(HostAudioRecord, privateData) == 20);
static_assert(offsetof(HostAudioRecord, prefs) == 28);
static_assert(sizeof(HostAudioRecord) == 36);

// imSelectClipFrameDescriptor (choice: whole layout apart from the word at 20).
struct HostClipFrameDescriptor {
    int32_t width;
    int32_t height;
    uint32_t pixelFormat;
    int32_t pixelAspectNum;
    int32_t pixelAspectDen;
    int32_t field20;           // 20: cleared by the importer in the descriptor it selects
};
static_assert(offsetof(HostClipFrameDescriptor, field20) == 20);
static_assert(sizeof(HostClipFrameDescriptor) == 24);

struct HostClipFrameDescriptorRecord {
    HostHandle privateData;
    HostClipFrameDescriptor requested;   // 8
    HostClipFrameDescriptor selected;    // 32
};
static_assert(offsetof(HostClipFrameDescriptorRecord, requested) == 8);
static_assert(offsetof(HostClipFrameDescriptorRecord, selected) == 32);
static_assert(sizeof(HostClipFrameDescriptorRecord) == 56);

// imGetMetaData and imSetMetaData (choice: whole layout).
struct HostMetaDataRecord {
    HostHandle privateData;
    uint32_t type;             // 8: four-character code of the metadata kind
    uint32_t size;             // 12: bytes in buffer
    char* buffer;              // 16
};
static_assert(offsetof(HostMetaDataRecord, privateData) == 0);
static_assert(sizeof(HostMetaDataRecord) == 24);

#pragma pack(pop)
