#pragma once
// The video decode loop of one nr_file: packets from the video demuxer into the decoder (feed),
// decoded frames out of it (receive), past the clean-start gate, given their times (stamp) and
// into the decoder slots with the time ranges they present (timing/DecodedFrameRanges.h); flushing
// the decoder, and the decoder state checked before every request. Moving to another place in the
// stream is seek/VideoMove.h's.
// The caller holds the file's decode mutex for the whole request.
#include <cstdint>

#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

enum VideoDecoderStateValue : std::int32_t {
    videoDecoderClosed = 0,
    videoDecoderOpen = 1,
    videoDecoderReopeningAfterNegotiation = 2,
    videoDecoderReopeningInSoftware = 3,
    videoDecoderSoftwareFallbackFailed = 4,
    videoDecoderNegotiationRecoveryFailed = 5,
};

// Reads the next packet of the video stream into *packet and records it in the seeking table.
NrResult readNextVideoPacket(nr_file* file, AVPacket** packet);
// Counts and records a packet of the video stream read from the demuxer otherwise (a move's look at
// where its seek landed), as readNextVideoPacket does.
void noteVideoPacketRead(nr_file* file, const AVPacket* packet);
// The next packet for the decoder: the first one read ahead (already recorded when it was read),
// else the next one read from the demuxer.
NrResult takeNextVideoPacket(nr_file* file, AVPacket** packet);
// The next decoded frame: 0 a frame, 1 error, 2 end of stream, 4 out of memory. invalidData (when
// given) tells whether the failing FFmpeg call reported invalid data.
NrResult decodeNextFrame(nr_file* file, AVFrame* frame, bool* invalidData);
// What one decode step came to. The decode loop never reopens or moves the decoder itself: the
// frame decode driver above it (seek/FrameDecodeDriver.h) acts on out of memory and on a failed
// hardware format negotiation.
// refusedOnFrameThreads: a frame-threaded decoder refused a damaged packet; the driver reads
// again from a keyframe on one thread.
enum class DecodeOutcome : std::int32_t { frame, end, outOfMemory, hardwareNegotiationFailed, refusedOnFrameThreads, failed };
struct FrameDecodeStep {
    DecodeOutcome outcome = DecodeOutcome::frame;
    NrResult result;  // the frame's (ok), the end's (code 2) or the failure
};

// Whether a decode error is tried once more: not in the one decode that follows the driver's
// reposition after out of memory.
enum class DecodeErrorRetry : std::int32_t { once, never };
// Decodes the next frame into the active slot and computes its ranges; fastStep is {k, n} of the
// fast lookup ({0, 0} for every other caller). A pending negotiation failure ends the step at
// once, before any range is computed.
FrameDecodeStep decodeFrameIntoSlot(nr_file* file, std::int64_t targetTimestamp, std::int64_t* frameTimestamp,
                                    const std::int64_t fastStep[2], bool* invalidData,
                                    DecodeErrorRetry retry = DecodeErrorRetry::once);
// Drops all decoder content; frames with known ranges go to the global frame cache first.
void flushVideoDecoder(nr_file* file);
// Drops all decoder content and keeps none of it (pictures decoded from bytes that may be wrong):
// the decoder's slots are emptied before the flush. The caller erases what the frame cache holds.
void discardDecodedPictures(nr_file* file);
NrResult checkVideoDecoderAvailable(nr_file* file);

// 1 every receive call is synchronous, 2 only near the target, 0 none (ZELKOR_FFMPEG_RECEIVE_MODE,
// read once).
int ffmpegReceiveMode();
