#pragma once
// An independent decode of one video stream of a file for the reference read path: its own input
// and single-threaded decoder, frames numbered by counting from the start of the stream, seek
// points (anchors) remembered on the way, and the session's own conversion state.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "engine/file/DemuxerHandle.h"
#include "engine/file/FfmpegHelpers.h"
#include "engine/reference/CleanDecodePoint.h"
#include "engine/reference/FedKeyPackets.h"
#include "engine/state/FrameConversionState.h"
#include "engine/state/WrittenEndRecord.h"
#include "engine/reference/ReferenceAnchors.h"
#include "foundation/NrResult.h"

struct nr_file;

struct ReferenceDecodeCounters {
    std::uint64_t requests = 0;
    std::uint64_t anchorAttempts = 0;
    std::uint64_t anchorHits = 0;
    std::uint64_t anchorFallbacks = 0;
    std::uint64_t replays = 0;
    std::uint64_t cumulativeSaved = 0;
};

// Frames that may go by after a seek to an anchor before the anchor's frame must have appeared.
inline constexpr std::int32_t referenceSyncBudget = 512;
// Frames taken ahead after a seek, at most, for the pictures the decoder still holds to come out.
inline constexpr int referenceMaxPendingPictures = 32;

struct ReferenceDecodeSession {
    ReferenceDecodeSession() = default;
    ReferenceDecodeSession(const ReferenceDecodeSession&) = delete;
    ReferenceDecodeSession& operator=(const ReferenceDecodeSession&) = delete;
    ~ReferenceDecodeSession();

    std::mutex lock;  // held for the whole of one read
    DemuxerHandle demuxer;
    AVCodecContext* decoder = nullptr;   // owned
    AVStream* stream = nullptr;          // borrowed from demuxer
    std::int32_t streamIndex = -1;       // -1 when closed
    std::int32_t requestedStream = -2;   // the index asked for at the last open; -2 when closed
    AVPacket* packet = nullptr;          // owned
    AVFrame* frame = nullptr;            // owned receive buffer
    std::uint8_t draining = 0;
    std::int32_t nextFrame = 0;  // number the next output frame gets
    std::uint8_t syncing = 0;    // output is dropped until the anchor's frame is seen
    std::int32_t anchorFrame = 0;
    std::int64_t anchorPts = AV_NOPTS_VALUE;
    std::int32_t syncBudget = 0;
    // Set when the anchor's frame could not be reached from a clean decode point: the read backs
    // up to an earlier anchor.
    std::uint8_t syncMissedCleanPoint = 0;
    // Set while decoding runs from a seek rather than from the start of the stream.
    std::uint8_t decodingFromSeek = 0;
    // Set when a decode that ran from a seek gave a picture the decoder reports damaged (concealed,
    // slices lost), or could not show that it gave none: what the decoder made of such a picture,
    // and of the pictures built on it, depends on where decoding started, so the read decodes from
    // the start instead.
    std::uint8_t damagedAfterSeek = 0;
    // Set when the decoder refused a packet or gave a damaged picture since it opened: it may keep
    // state from that a flush does not clear, so a seek replaces it with a fresh one.
    std::uint8_t decoderMetDamage = 0;
    // Since decoding last restarted: the latest presentation time among the packets sent to the
    // decoder and among the frames taken from it (AV_NOPTS_VALUE: none had one).
    std::int64_t fedPtsMax = AV_NOPTS_VALUE;
    std::int64_t takenPtsMax = AV_NOPTS_VALUE;
    // Frames taken from the decoder ahead of the frames counted, oldest first: the next frames out.
    std::deque<std::unique_ptr<AVFrame, AVFrameDeleter>> takenAhead;
    CleanDecodePoint cleanPoint;  // after a seek, decoding counts only from a keyframe on
    FedKeyPackets fedKeys;        // where the frames coming out started cleanly, for their anchors
    // How far the session's demuxer indexed the file (the file's size when it opened: a demuxer
    // that indexes the file when it opens, a fragmented MP4, reads no further however the file
    // grows) and where it met the file's end, asked alike by the other paths (WrittenEndRecord.h).
    WrittenEndRecord writtenEnd;
    ReferenceAnchorList anchors;
    FrameConversionState conversion;  // scaler keyed by frame size, formats, ranges and matrices
    ReferenceDecodeCounters counters;

    bool isOpen() const { return demuxer != nullptr && decoder != nullptr && stream != nullptr; }

    // Opens the file's own input from the start; the stream index, when not a video stream, is
    // replaced by the best video stream.
    static NrResult open(const nr_file& file, ReferenceDecodeSession& session, std::int32_t streamIndex);
    // Frees everything FFmpeg owns and resets the position; counters and conversion state stay.
    static void close(ReferenceDecodeSession& session);
    // Seeks before the anchor (on a demuxer that finds packets by decode time, to its key packet's
    // decode time where known); the next frames decoded are dropped until the anchor's frame comes
    // out of a decode that restarted at a clean point.
    static NrResult seekToAnchor(const nr_file& file, ReferenceDecodeSession& session, const ReferenceAnchor& anchor);
    // The next output frame with its number; code 2 at the end of the stream. decodedCount, when
    // given, grows by every frame taken from the decoder, dropped ones included. When synchronising
    // on an anchor that cannot be reached cleanly, fails with syncMissedCleanPoint set; on a damaged
    // picture after a seek, fails with damagedAfterSeek set.
    static NrResult decodeOneFrame(const nr_file& file, ReferenceDecodeSession& session, AVFrame* out,
                                   std::int32_t* number, std::uint32_t* decodedCount);
    // Before a frame of a decode that ran from a seek is answered: takes out the pictures the
    // decoder was fed before the frame came out (kept as the next frames out), which the frame may
    // be built on, and fails with damagedAfterSeek set when one is damaged or not all come out
    // soon. decodedCount grows by the frames taken.
    static NrResult takePendingPictures(const nr_file& file, ReferenceDecodeSession& session,
                                        std::uint32_t* decodedCount);
    // Reopens from the start and decodes until frame target.
    static NrResult replayToFrame(const nr_file& file, ReferenceDecodeSession& session, std::int32_t target,
                                  AVFrame* out, std::uint32_t* decodedCount);
};

// True when ZELKOR_REF_FRAME_COUNT_MODE is exactly "select_like": frames without any time stamp are
// dropped unnumbered. Read once per process.
bool referenceCountModeSelectLike();
