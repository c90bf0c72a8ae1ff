#include "engine/timing/MxfSoundSamples.h"

#include "engine/demux/DemuxPrimitives.h"
#include "engine/demux/MxfWithoutIndex.h"

namespace {

// The sound packets read from the file's start to check that each holds a picture's samples.
constexpr std::int64_t headSoundPackets = 50;

// The ticks (stream time base) of the samples one picture lasts; -1 when not a whole number of
// samples (29.97 pictures a second: the writer alternates the count).
std::int64_t pictureSoundTicks(const AVStream* sound, const AVStream* picture) {
    const std::int64_t rate = sound->codecpar->sample_rate;
    const AVRational unit = picture->time_base;  // an edit unit, one picture
    const AVRational base = sound->time_base;
    if (rate <= 0 || unit.num <= 0 || unit.den <= 0 || base.num <= 0 || base.den <= 0) return -1;
    const std::int64_t scaled = rate * unit.num;
    if (scaled % unit.den != 0) return -1;
    const std::int64_t samples = scaled / unit.den;
    const std::int64_t ticks = samples * base.den, per = rate * base.num;
    return ticks % per == 0 ? ticks / per : -1;
}

// The packets read from where the demuxer stands: pictures and sound packets counted, the sound's
// durations summed; every sound packet but the last holds `unitTicks`.
struct UnitTally {
    std::int64_t pictures = 0;
    std::int64_t sounds = 0;
    std::int64_t ticks = 0;
    bool lastShort = false;  // the last sound packet read holds less (the one a cut file ends in)
    bool whole = true;       // no packet broke the rule, and the reads ended as asked
};

UnitTally tallyUnits(DemuxerSlot& demuxer, const AVStream* stream, std::int64_t unitTicks, std::int64_t soundLimit) {
    UnitTally tally;
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) return UnitTally{0, 0, 0, false, false};
    const int picture = demuxer.mxfReads.videoStream;
    int rc = 0;
    while (tally.whole && tally.sounds < soundLimit && (rc = av_read_frame(demuxer.ctx, packet)) >= 0) {
        if (!placeMxfPacketOnIndexTimes(demuxer, packet)) tally.whole = false;
        else if (packet->stream_index == picture) ++tally.pictures;
        else if (packet->stream_index == stream->index) {
            // A short packet is the file's last, or the samples per picture are not one count.
            if (tally.lastShort || packet->duration <= 0 || packet->duration > unitTicks) tally.whole = false;
            tally.lastShort = packet->duration < unitTicks;
            tally.ticks += packet->duration;
            ++tally.sounds;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (tally.sounds < soundLimit && rc != AVERROR_EOF) tally.whole = false;
    // One sound element with each picture (the last content package may be cut between them).
    if (tally.pictures > tally.sounds + 1 || tally.sounds > tally.pictures + 1) tally.whole = false;
    return tally;
}

std::int64_t soundTicksFromPlace(nr_file* file, DemuxerSlot& demuxer, const AVStream* stream) {
    const int picture = demuxer.mxfReads.videoStream;
    if (picture < 0 || static_cast<unsigned>(picture) >= demuxer.ctx->nb_streams) return AV_NOPTS_VALUE;
    const std::int64_t unitTicks = pictureSoundTicks(stream, demuxer.ctx->streams[picture]);
    if (unitTicks <= 0) return AV_NOPTS_VALUE;
    const MxfEditUnitPlace place = mxfIndexedPlaceNearEnd(demuxer);
    if (!place.known()) return AV_NOPTS_VALUE;
    // The file's first pictures each with a picture's samples.
    if (!seekStreamToStart(file, demuxer, stream->index).ok()) return AV_NOPTS_VALUE;
    const std::int64_t headLimit = std::min(headSoundPackets, place.editUnit);
    const UnitTally head = tallyUnits(demuxer, stream, unitTicks, headLimit);
    if (!head.whole || head.lastShort) return AV_NOPTS_VALUE;
    if (moveMxfToPlace(demuxer, place) < 0) return AV_NOPTS_VALUE;
    const UnitTally tail = tallyUnits(demuxer, stream, unitTicks, INT64_MAX);
    if (!tail.whole || tail.sounds == 0) return AV_NOPTS_VALUE;
    return place.editUnit * unitTicks + tail.ticks;
}

}  // namespace

std::int64_t mxfSoundTicksFromIndexedPlace(nr_file* file, DemuxerSlot& demuxer, const AVStream* stream) {
    if (demuxer.ctx == nullptr || stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) return AV_NOPTS_VALUE;
    const bool learned = demuxer.mxfIndexLearned;
    if (!learnMxfWithoutIndex(demuxer)) {
        // Learning reads the first packets: a demuxer with an index is put back where its reads start.
        if (!learned) seekStreamToStart(file, demuxer, stream->index);
        return AV_NOPTS_VALUE;
    }
    const std::int64_t ticks = soundTicksFromPlace(file, demuxer, stream);
    seekStreamToStart(file, demuxer, stream->index);
    return ticks;
}
