// The host's call sequences: registering the importer, opening, describing and reading a clip.
#include "host/SimHost.h"

#include "host/SimPPixRecord.h"
#include "Utils/TextConversions.h"

#include <cstring>

namespace simhost {

// Each result is only recorded and a failed imInit does not stop the later calls, so a test can
// look at every step.
ImporterRegistration SimHost::registerImporter()
{
    ImporterRegistration registration;
    registration.initResult = call(imInit, &registration.info, nullptr);
    registration.supportsResult = call(imGetSupports8, nullptr, nullptr);
    // The list ends at the first answer other than imNoErr (imBadFormatIndex from a working importer).
    constexpr uint64_t kMaxFormats = 4096;
    // The bound stops an importer that never ends its list. In that case formatEndResult is not
    // set here.
    for (uint64_t index = 0; index < kMaxFormats; ++index) {
        HostFormatEntry entry{};
        const int result = call(imGetIndFormat, hostIndexParam(index), &entry);
        if (result != imNoErr) {
            registration.formatEndResult = result;
            break;
        }
        registration.formats.push_back(entry);
    }
    return registration;
}

// Returns a clip even when the importer refused the file; the caller must look at openResult and
// infoResult.
std::unique_ptr<SimClip> SimHost::openClip(const std::string& path, int32_t streamIndex)
{
    auto clip = std::make_unique<SimClip>(*this, path, streamIndex);
    clip->open();
    return clip;
}

// The host's destructor does not send this selector, so a test that wants it must call it.
int SimHost::shutdown() { return call(imShutdown, nullptr, nullptr); }

// The wide path is a member because the open and info records carry only a pointer to it.
SimClip::SimClip(SimHost& host, std::string path, int32_t streamIndex)
    : host_(host), path_(std::move(path)), streamIndex_(streamIndex), fileRef_(hostInvalidFileRef())
{
    const std::wstring wide = utf8ToWstring(path_);
    path16_.assign(wide.begin(), wide.end());
}

// Closes even after a failed open. The call goes through host_, so the host must outlive the clip.
SimClip::~SimClip()
{
    if (!closed_) {
        close();
    }
}

// Asks for the prefs in two steps, then opens the file and reads its info. Failures are stored and
// the sequence goes on.
void SimClip::open()
{
    HostPrefsRecord prefsRecord{};
    prefsRecord.firstTime = 1;
    // The first call carries no prefs block and only learns the length. The second, made for a
    // positive length, passes a cleared block of that size.
    prefsLengthResult = host_.call(imGetPrefs8, &fileRef_, &prefsRecord);
    prefsLength = prefsRecord.prefsLength;
    if (prefsLengthResult == imNoErr && prefsLength > 0) {
        // This counts as an allocation for failNextAllocations. The block may then be null, and
        // the second call is still made.
        prefs_ = host_.memoryFuncs()->newPtrClear(uint64_t(prefsLength));
        prefsRecord.prefs = prefs_;
        prefsResult = host_.call(imGetPrefs8, &fileRef_, &prefsRecord);
    }

    HostFileOpenRecord openRecord{};
    openRecord.filePath = path16_.c_str();
    openRecord.streamIndex = streamIndex_;
    openRecord.fileRef = fileRef_;
    openResult = host_.call(imOpenFile8, &fileRef_, &openRecord);
    privateData_ = openRecord.privateData;

    std::memset(&info, 0, sizeof info);
    info.privateData = privateData_;
    info.filePath = path16_.c_str();
    info.prefs = prefs_;
    infoResult = host_.call(imGetInfo8, &fileRef_, &info);
    // The importer may have put other pointers in the record, so the clip takes them back; later
    // calls and close must use the current ones.
    privateData_ = info.privateData;
    prefs_ = info.prefs;
    if (info.codecDescription.id != 0) {
        // The text is copied before the string is disposed, because disposing removes it from the
        // host. An id of 0 means no string was given.
        codecDescription = host_.stringText(info.codecDescription);
        host_.disposeString(info.codecDescription);
    }
}

int SimClip::timeInfo(HostTimeInfo& out)
{
    std::memset(&out, 0, sizeof out);
    out.privateData = privateData_;
    out.prefs = prefs_;
    return host_.call(imGetTimeInfo8, &fileRef_, &out);
}

// imIterateFrameSizes means that more sizes follow, while imNoErr comes with the last one, which
// is added too. Any other result ends the list without adding its record.
int SimClip::preferredFrameSizes(std::vector<std::pair<int32_t, int32_t>>& sizes)
{
    sizes.clear();
    for (int32_t index = 0; index < 64; ++index) {
        HostPreferredFrameSize record{};
        record.privateData = privateData_;
        record.prefs = prefs_;
        record.index = index;
        const int result = host_.call(imGetPreferredFrameSize, &record, nullptr);
        if (result != imNoErr && result != imIterateFrameSizes) {
            return result;
        }
        sizes.emplace_back(record.width, record.height);
        if (result == imNoErr) {
            return result;
        }
    }
    // The importer still announced more after 64 sizes.
    return imOtherErr;
}

// Returns the result that ended the list, so even a normal end is not imNoErr. After 256 formats
// without an end it is imOtherErr.
int SimClip::pixelFormats(std::vector<uint32_t>& formats)
{
    formats.clear();
    for (uint64_t index = 0; index < 256; ++index) {
        HostPixelFormatIndexRecord record{};
        record.privateData = privateData_;
        record.prefs = prefs_;
        const int result = host_.call(imGetIndPixelFormat, hostIndexParam(index), &record);
        if (result != imNoErr) {
            return result;
        }
        formats.push_back(record.pixelFormat);
    }
    return imOtherErr;
}

int SimClip::colorSpace(int32_t index, HostColorSpaceRecord& out, std::string& name)
{
    std::memset(&out, 0, sizeof out);
    out.privateData = privateData_;
    // The step through uint32_t stops sign extension: index -1 is sent as 4294967295.
    const int result = host_.call(imGetIndColorSpace, hostIndexParam(uint64_t(uint32_t(index))), &out);
    name.clear();
    // The name is disposed whatever the result, so a failing call that still made a string leaves
    // no leak.
    if (out.colorSpaceName.id != 0) {
        name = host_.stringText(out.colorSpaceName);
        host_.disposeString(out.colorSpaceName);
    }
    return result;
}

// First offers a one-byte buffer to learn the size, then calls again with a buffer of the size the
// importer wrote into the record. Text stays empty if the first call fails or reports a size of 1
// or less.
int SimClip::analysis(std::string& text)
{
    text.clear();
    char probe[1] = {0};
    HostAnalysisRecord record{};
    record.privateData = privateData_;
    record.prefs = prefs_;
    record.bufferSize = 1;
    record.buffer = probe;
    int result = host_.call(imAnalysis, &fileRef_, &record);
    if (result != imNoErr || record.bufferSize <= 1) {
        return result;
    }
    std::string buffer(size_t(record.bufferSize), '\0');
    record.buffer = buffer.data();
    result = host_.call(imAnalysis, &fileRef_, &record);
    if (result == imNoErr) {
        // Going through c_str drops the terminator and anything after it.
        text.assign(buffer.c_str());
    }
    return result;
}

int SimClip::selectFrameDescriptor(const HostClipFrameDescriptor& requested, HostClipFrameDescriptor& selected)
{
    HostClipFrameDescriptorRecord record{};
    record.privateData = privateData_;
    record.requested = requested;
    const int result = host_.call(imSelectClipFrameDescriptor, &fileRef_, &record);
    // Copied on failure too, so the result decides whether selected means anything.
    selected = record.selected;
    return result;
}

// Gives the first tick that is not before the frame's start, or 0 without a valid frame rate.
int64_t SimClip::frameTime(int64_t frame) const
{
    if (info.frameRateNum <= 0 || info.frameRateDen <= 0) {
        return 0;
    }
    // The product of frame, denominator and ticks per second can pass 64 bits, so it is formed in
    // 128.
    const __int128 numerator = __int128(frame) * info.frameRateDen * kTicksPerSecond;
    const __int128 rate = info.frameRateNum;
    __int128 ticks = numerator / rate;
    // Division cuts toward zero, so a remainder needs one more tick: 10 / 3 gives 3, and 9 < 10
    // raises it to 4. For -10 / 3 the cut already gives -3, which stays.
    if (ticks * rate < numerator) {
        ++ticks;
    }
    return int64_t(ticks);
}

SimFrame SimClip::readFrame(int64_t frame, uint32_t pixelFormat, int32_t width, int32_t height, int32_t renderIntent,
                            int32_t quality)
{
    return readFrameAtTime(frameTime(frame), pixelFormat, width, height, renderIntent, quality);
}

// Offers the importer exactly one format. The record points to locals, so they must live until the
// call returns.
SimFrame SimClip::readFrameAtTime(int64_t ticks, uint32_t pixelFormat, int32_t width, int32_t height,
                                  int32_t renderIntent, int32_t quality)
{
    HostFrameFormat format{width, height, pixelFormat, 0};
    PPixHand out = nullptr;
    HostSourceVideoRecord record{};
    record.privateData = privateData_;
    record.streamIndex = streamIndex_;
    record.frameTime = ticks;
    record.formats = &format;
    record.formatCount = 1;
    record.outFrame = &out;
    record.prefs = prefs_;
    record.renderQuality = quality;
    record.renderIntent = renderIntent;
    record.rate = 1.0;
    record.playDirection = 1.0;

    SimFrame frame;
    frame.requestedFormat = pixelFormat;
    frame.result = host_.call(imGetSourceVideo, &fileRef_, &record);
    // Read back from the format that was passed in, so a change made by the importer shows here.
    frame.answeredFormat = format.pixelFormat;
    frame.answeredWidth = format.width;
    frame.answeredHeight = format.height;
    if (out != nullptr) {
        // The frame takes over the reference whatever the result, and its destructor gives it
        // back.
        frame.ppix_ = out;
        frame.buffer = host_.describeBuffer(out);
    }
    return frame;
}

AudioRead SimClip::readAudio(int64_t position, uint32_t samples, int32_t channels)
{
    // Zero or less means the clip's own channel count, or one channel if the info has none.
    if (channels <= 0) {
        channels = info.audioChannels > 0 ? info.audioChannels : 1;
    }
    AudioRead read;
    // Buffers start as silence, so samples the importer does not write read as 0. They must not be
    // resized after their addresses are taken below.
    read.channels.assign(size_t(channels), std::vector<float>(samples, 0.0f));
    std::vector<float*> buffers;
    for (auto& channel : read.channels) {
        buffers.push_back(channel.data());
    }
    HostAudioRecord record{};
    record.position = position;
    record.size = samples;
    record.buffers = buffers.data();
    record.privateData = privateData_;
    record.prefs = prefs_;
    read.result = host_.call(imImportAudio7, &fileRef_, &record);
    return read;
}

int SimClip::quiet() { return host_.call(imQuietFile, &fileRef_, &privateData_); }

int SimClip::close()
{
    const int result = host_.call(imCloseFile, &fileRef_, &privateData_);
    // Set whatever the result, so that the destructor does not close a second time.
    closed_ = true;
    // The importer disposed the private data; the host forgets it and frees the clip's prefs.
    privateData_ = nullptr;
    // Frees the block taken back from the info record, or does nothing if there is none.
    host_.memoryFuncs()->disposePtr(prefs_);
    prefs_ = nullptr;
    return result;
}

}  // namespace simhost
