/*
 * Implements the parts of the decoding object that its users share: numbering, demuxer slot
 * hand-over, read totals, sample buffer release and the view a conversion works on. That view
 * refers to the object's own records, so the object must outlive it. The read total adds the
 * closed readers' count to those of the three demuxer slots, so closing a reader should not lose
 * its bytes.
 */
#include "engine/state/NrFile.h"

#include <mutex>
#include <utility>

extern "C" {
#include <libavutil/mem.h>
}

#include "foundation/Logger.h"
#include "foundation/NrResult.h"

std::int32_t takeNextObjectId() {
    static std::mutex mutex;
    static std::int32_t next = 1;
    // Objects may be created on several threads at once; the lock keeps two from taking the same
    // number.
    std::lock_guard<std::mutex> lock(mutex);
    return next++;
}

namespace {

// A decoder thread count from a file name is bounded before it can reach FFmpeg, which would
// otherwise try to start that many threads per decoder.
NrOpenOptions boundedOptions(const NrOpenOptions& options, std::int32_t id) {
    NrOpenOptions copy = options;
    if (copy.threads && *copy.threads > maxThreadsOption) {
        ZEL_LOG_WARN("nr_file#{} threads option {} capped to {}", id, *copy.threads, maxThreadsOption);
        copy.threads = maxThreadsOption;
    }
    return copy;
}

}  // namespace

// The id is declared before the options and so is set first, which lets the capping warning name
// it.
nr_file::nr_file(const NrOpenOptions& openOptions) : id(takeNextObjectId()), options(boundedOptions(openOptions, id)) {}

void handOverDemuxerSlot(DemuxerSlot& source, DemuxerSlot& destination) {
    destination = std::move(source);
    // Moving leaves plain fields such as seek_count and the timeline pointer behind, so the source
    // is reset explicitly.
    source = DemuxerSlot{};
    destination.read_state = demuxerReading;
}

void closeDemuxerSlot(DemuxerSlot& slot) {
    slot = DemuxerSlot{};
}

std::int64_t demuxerSlotBytesRead(const DemuxerSlot& slot) {
    return slot.ctx.bytesRead();
}

std::int64_t bytesReadFromFile(const nr_file& file) {
    return file.heldFile.bytesReadByClosedReaders() + demuxerSlotBytesRead(file.header_format_ctx) +
           demuxerSlotBytesRead(file.vid_format_ctx) + demuxerSlotBytesRead(file.aud_format_ctx);
}

void freeAudioSampleBuffer(AudioSampleBuffer& buffer) {
    // The samples go first, as their address is stored in the plane array freed next.
    if (buffer.planes != nullptr) av_freep(&buffer.planes[0]);
    av_freep(&buffer.planes);
    buffer.lineSize = 0;
    buffer.samples = 0;
    buffer.bytes = 0;
}

ConversionSource conversionSourceOf(const VideoDecoderState& video) {
    const VideoDecoderHandles& handles = video.handles;
    // Without an open stream the facts are taken from null parameters, so the stream is not
    // dereferenced.
    return {handles.streamIndex, videoStreamFactsOf(handles.stream != nullptr ? handles.stream->codecpar : nullptr),
            handles.codecContext, video.hardware.deviceRef, video.hardware.decodeActive};
}

ConversionContext conversionContextOf(nr_file& file) {
    VideoDecoderState& video = file.nr_video_stream;
    // An object with a parent reports the parent's id first: id 7 with parent 3 gives 3, 7;
    // without one, 7, 7.
    return {{file.parent_id >= 0 ? file.parent_id : file.id, file.id, file.role},
            file.path,
            file.options,
            conversionSourceOf(video),
            video.hardware.filterGraphCaches,
            video.conversion,
            video.request,
            video.run,
            video.logs};
}
