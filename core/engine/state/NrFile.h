#pragma once
// nr_file: the decoding object of one media file. It owns the demuxer contexts, the header of its
// opened streams, the video decoder with all the state of frame lookup, conversion and telemetry,
// and the audio decoder with its resampler and sample buffer. The caller serialises all work on
// one object; the engine takes no lock of its own around it.
#include <cstdint>
#include <memory>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "engine/state/AudioGapState.h"
#include "engine/state/ConversionContext.h"
#include "engine/state/ContainerTraits.h"
#include "engine/state/FrameConversionState.h"
#include "engine/file/HeldMediaFile.h"
#include "engine/state/PacketList.h"
#include "engine/state/DecodePosition.h"
#include "engine/state/MxfPictureReads.h"
#include "engine/state/PipedPictureReads.h"
#include "engine/state/SeekingTable.h"
#include "engine/state/TimelineSegments.h"
#include "engine/state/TimestampRange.h"
#include "engine/state/RecordingBoundary.h"
#include "engine/state/SoundPicture.h"
#include "engine/state/StreamFacts.h"
#include "engine/state/VideoDecoderRecords.h"
#include "engine/state/WrittenEndRecord.h"
#include "engine/state/NrFileHeader.h"
#include "engine/state/NrOpenOptions.h"
#include "foundation/NrResult.h"

struct SwrContext;

enum DemuxerReadState : std::int32_t { demuxerReading = 0, demuxerEndOfFile = 1, demuxerClosed = 2 };

// One demuxer context and its read state.
struct DemuxerSlot {
    DemuxerHandle ctx;
    std::int32_t read_state = demuxerReading;
    // Nothing read or sought since the context was opened.
    std::uint8_t at_start = 1;
    // Successful seeks (and audio reopens) since the slot was filled: a probe that seeks moves it.
    std::int32_t seek_count = 0;
    // Set for a file of joined recordings: reads move packet times onto its one timeline.
    const TimelineSegments* timeline = nullptr;
    // The traits of the file's container, chosen once when the file was opened (nr_file::container),
    // set when the slot is filled: the slot's reads ask them (an MXF file's index, a picture pipe).
    const ContainerTraits* container = nullptr;
    // Byte position of the last packet read that had one: frames a parser splits from one PES
    // packet carry none and lie where it lies.
    std::int64_t last_position = -1;
    // How far this demuxer indexed the file and where it met the file's end (WrittenEndRecord.h):
    // it goes with the demuxer, but that the sound keeps the end it met across an input opened
    // anew (engine/audio/AudioWrittenEnd.h).
    WrittenEndRecord writtenEnd;
    // An MXF demuxer that found no index (engine/demux/MxfWithoutIndex.h): whether its first video
    // packet was looked at, what it told, and the reordering delay its video packets are moved back by.
    bool mxfIndexLearned = false;
    bool mxfWithoutIndex = false;
    // An MXF demuxer whose index gives reordered video no reordering (no temporal offsets): its
    // video times count stored order as well, while its index still places every edit unit.
    bool mxfIndexInStoredOrder = false;
    std::int32_t mxfVideoDelay = 0;
    // Such a demuxer's video reads: their place in stored order and the keyframes met.
    MxfPictureReads mxfReads;
    // A picture pipe's reads: the byte each picture starts at (engine/demux/PipedPictureIndex.h).
    PipedPictureReads pipedPictures;
};

// Moves the whole slot into the destination, resets the source and sets the destination reading.
void handOverDemuxerSlot(DemuxerSlot& source, DemuxerSlot& destination);
// Closes the slot's context and resets the slot.
void closeDemuxerSlot(DemuxerSlot& slot);
// The bytes the slot's demuxer has read from the file since it opened; 0 without one.
std::int64_t demuxerSlotBytesRead(const DemuxerSlot& slot);

// The video decoder: its stream, handles and the frames it holds, and its other state, in one
// record per lifetime (VideoDecoderRecords.h).
struct VideoDecoderState {
    std::uint64_t seekMemoryKey = 0;
    VideoDecoderHandles handles;
    FrameConversionState conversion;
    VideoHardwareState hardware;
    VideoHardwareHistory hardwareHistory;
    SeekingTableState seekingTable;  // keyframe groups learned from the packets read
    DecodePosition position;         // where decoding stands since the last reposition
    RecordingBoundary recordingBoundary;  // decoding across the join of two recordings
    DecodeRequestTarget target;
    FrameRequestStatus request;
    DecoderRunStatus run;
    DecodeCostAverages costs;
    DecoderLogOnce logs;
};

// Decoded and resampled audio samples.
struct AudioSampleBuffer {
    std::uint8_t** planes = nullptr;  // plane array; the sample memory hangs off planes[0]
    std::int32_t lineSize = 0;
    std::int64_t samples = 0;
    std::int64_t bytes = 0;
};

// Frees the sample memory and the plane array; sizes become 0.
void freeAudioSampleBuffer(AudioSampleBuffer& buffer);

struct AudioStreamState {
    std::int32_t stream_index = -1;
    AVStream* stream = nullptr;
    AVCodecContext* codec_ctx = nullptr;  // owned
    PacketList packet_queue;
    SwrContext* swr_ctx = nullptr;  // owned
    std::int32_t swr_in_format = -1;
    std::int32_t swr_in_rate = 0;
    AVChannelLayout swr_in_layout{};
    std::int64_t cursor = AV_NOPTS_VALUE;
    AudioSampleBuffer sample_buffer;
    std::int64_t buffer_start_sample = AV_NOPTS_VALUE;
    std::int64_t decoded_end_sample = AV_NOPTS_VALUE;
    std::int64_t last_seek_sample = AV_NOPTS_VALUE;
    std::int64_t stream_end_sample = AV_NOPTS_VALUE;
    std::uint8_t input_reopened = 0;
    AudioGapState gaps;  // silence owed where the stream's times jump forward
    // The stream's last sample already logged as the end of an unfinished recording (no repeat
    // lines); the end itself is the audio demuxer slot's (engine/audio/AudioWrittenEnd.h).
    std::int64_t loggedEndSample = -2;
    // Where the sound starts on the clip's time line (SoundStart.h), in the stream's time base:
    // positive when it starts after the picture's first frame. 0 for a file without a picture.
    std::int64_t soundLead = 0;
    // The lead was placed before the file held any of the sound's packets (a fragmented recording
    // opened before its first fragment was written): the stream's start was only FFmpeg's guess,
    // so the lead is placed again by an input opened once the file holds them.
    bool soundLeadProvisional = false;
};

struct nr_file {
    explicit nr_file(const NrOpenOptions& openOptions);
    nr_file(const nr_file&) = delete;
    nr_file& operator=(const nr_file&) = delete;

    std::uint64_t magic = 0x67ED75C;
    std::int32_t id = 0;
    NrOpenOptions options;
    std::string path;
    HeldMediaFile heldFile;  // the file as first opened; later demuxers open it, not the path
    std::int32_t role = 0;  // NrFileRole
    std::int32_t parent_id = -1;
    DemuxerSlot header_format_ctx;
    DemuxerSlot vid_format_ctx;
    DemuxerSlot aud_format_ctx;
    NrFileHeader header;
    // The header of every stream the stream headers described, by stream index: opening a stream
    // takes its header from here instead of describing the stream again.
    std::map<std::int32_t, NrFileHeader> describedStreams;
    // What kind of container the file is, learned when it is opened.
    ContainerTraits container;
    // What the streams hold at their head and what the probes behind the stream lengths found,
    // read once per file (StreamFacts.h); shared with another object opened on the same unchanged
    // file.
    std::shared_ptr<FileStreamFacts> facts = std::make_shared<FileStreamFacts>();
    // The time stamp the decoder gives the stream's first frame, when the container carries decode
    // times only (AVI): frame 0's time stamp there. AV_NOPTS_VALUE otherwise.
    std::int64_t firstDecodedTimestamp = AV_NOPTS_VALUE;
    // Recordings joined end to end, found when the stream headers are loaded.
    TimelineSegments timeline;
    // The moving picture the file's sound is placed against, from the stream headers or the opened
    // video stream (SoundPicture.h).
    SoundPicture picture;
    VideoDecoderState nr_video_stream;
    AudioStreamState nr_audio_stream;
};

// The streams of a container: every stream's codec id, the audio and video headers, and the
// demuxer's name.
struct NrFileStreamList {
    std::vector<std::int32_t> codecIds;
    std::vector<NrFileHeader> audioHeaders;
    std::vector<NrFileHeader> videoHeaders;
    std::string container;
};

// The bytes the object has read from its file: what the readers opened through its held file's
// door and closed since read, and what its open demuxers have read. Read between requests: an
// open demuxer's count is read without its lock.
std::int64_t bytesReadFromFile(const nr_file& file);

// The next number of the process-wide object numbering that decoding objects and conversion
// sessions share; numbers are never reused.
std::int32_t takeNextObjectId();

// The decoder's picture as conversion reads it.
ConversionSource conversionSourceOf(const VideoDecoderState& video);
// The view a conversion on the object's own records works on; it borrows from the object.
ConversionContext conversionContextOf(nr_file& file);

// The largest decoder thread count a file name may ask for.
inline constexpr std::int32_t maxThreadsOption = 64;

// The result of an unexpected failure about a file: its title names the file's path. The file
// must not be null; its path is read without a lock while the caller keeps it alive.
template <typename... Args>
NrResult nrUnknownError(const nr_file* file, fmt::format_string<Args...> format, Args&&... args) {
    return nrUnknownError(unexpectedFileIssueTitle(file->path), format, std::forward<Args>(args)...);
}
