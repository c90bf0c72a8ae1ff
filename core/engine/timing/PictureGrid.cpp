#include "engine/timing/PictureGrid.h"

#include <algorithm>

#include "engine/timing/FieldPictures.h"
#include "engine/timing/StreamHeadPass.h"

namespace {

constexpr std::int32_t gridPictures = 12;        // the stream's first pictures looked at
constexpr std::int32_t packetReadLimit = 256;    // packets of every stream read to find them
constexpr std::int32_t steadySpacings = 4;       // spacings after the first that must agree

struct FirstTimes {
    std::int64_t times[gridPictures];
    std::int32_t count = 0;
};

// The presentation times of the stream's first pictures, from the file's head pass (the clip's
// demuxer stays as it is: a seek of it back to the start can land on another of several packets
// that share the first time). Of H.264 carried one field per packet, the times of the packets that
// start a picture: a pair's second field is no picture of its own.
FirstTimes readFirstTimes(nr_file* file, const AVStream* stream) {
    FirstTimes first;
    const StreamHead* head = streamHeadOf(file, stream);
    if (head == nullptr) return first;
    if (fieldPictureRate(file, stream).num > 0) {
        for (std::int64_t time : head->pictureStarts) {
            if (first.count == gridPictures) break;
            first.times[first.count++] = time;
        }
        return first;
    }
    for (const HeadPacket& packet : head->packets) {
        if (first.count == gridPictures || packet.readIndex >= packetReadLimit) break;
        if (packet.discard) continue;  // packets an edit list leaves out are never shown
        // A picture without a time stamp leaves nothing to place the others by.
        if (packet.pts == AV_NOPTS_VALUE) {
            first.count = 0;
            break;
        }
        first.times[first.count++] = packet.pts;
    }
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
    FirstTimes first = readFirstTimes(file, stream);
    return pictureGridFromTimes(first.times, first.count);
}
