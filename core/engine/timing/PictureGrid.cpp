#include "engine/timing/PictureGrid.h"

#include <algorithm>

#include "engine/file/DemuxerHandle.h"

namespace {

constexpr std::int32_t gridPictures = 12;        // the stream's first pictures looked at
constexpr std::int32_t packetReadLimit = 256;    // packets of every stream read to find them
constexpr std::int32_t steadySpacings = 4;       // spacings after the first that must agree

struct FirstTimes {
    std::int64_t times[gridPictures];
    std::int32_t count = 0;
};

// The presentation times of the stream's first pictures, read from the start of a demuxer of its
// own: the clip's demuxer stays as it is (a seek of it back to the start can land on another of
// several packets that share the first time).
FirstTimes readFirstTimes(nr_file* file, const AVStream* stream) {
    FirstTimes first;
    DemuxerHandle probe;
    if (file->heldFile.openInput(probe, file->path) < 0 || static_cast<unsigned>(stream->index) >= probe->nb_streams ||
        av_cmp_q(probe->streams[stream->index]->time_base, stream->time_base) != 0)
        return first;
    AVPacket* packet = av_packet_alloc();
    for (std::int32_t reads = 0; packet != nullptr && reads < packetReadLimit && first.count < gridPictures; ++reads) {
        av_packet_unref(packet);  // the last packet read gives its buffer back before the next read
        if (av_read_frame(probe, packet) < 0) break;
        // Packets an edit list leaves out are never shown.
        if (packet->stream_index != stream->index || (packet->flags & AV_PKT_FLAG_DISCARD)) continue;
        // A picture without a time stamp leaves nothing to place the others by.
        if (packet->pts == AV_NOPTS_VALUE) {
            first.count = 0;
            break;
        }
        first.times[first.count++] = packet->pts;
    }
    av_packet_free(&packet);
    return first;
}

}  // namespace

PictureGrid pictureGridFromTimes(std::int64_t* times, std::int32_t count) {
    PictureGrid grid;
    if (count <= 0) return grid;
    std::sort(times, times + count);
    grid.firstTime = times[0];
    if (count < steadySpacings + 2) return grid;
    const std::int64_t period = times[2] - times[1];
    if (period <= 0) return grid;
    for (std::int32_t i = 2; i + 1 < count; ++i)
        if (times[i + 1] - times[i] != period) return grid;
    // Longer than one spacing but no whole number of them: not a picture left out, the first
    // picture's time moved. It belongs one spacing before the second.
    const std::int64_t first = times[1] - times[0];
    if (first <= period || first % period == 0) return grid;
    grid.firstTime = times[1] - period;
    grid.stretchedFirstPeriod = period;
    return grid;
}

PictureGrid pictureGridOf(nr_file* file, const AVStream* stream) {
    PictureGrid grid;
    bool read = false;
    auto readOnce = [&] {
        if (read) return;
        read = true;
        FirstTimes first = readFirstTimes(file, stream);
        grid = pictureGridFromTimes(first.times, first.count);
    };
    grid.firstTime = file->lengthProbes.remember(StreamProbe::pictureGridStart, stream->index, [&] {
        readOnce();
        return grid.firstTime;
    });
    grid.stretchedFirstPeriod = file->lengthProbes.remember(StreamProbe::pictureGridPeriod, stream->index, [&] {
        readOnce();
        return grid.stretchedFirstPeriod;
    });
    return grid;
}
