#include "engine/timing/StreamLength.h"

#include "engine/file/FfmpegHelpers.h"
#include "engine/timing/DurationTag.h"
#include "engine/timing/JoinedRecordingScan.h"
#include "engine/timing/LengthSteps.h"
#include "engine/timing/PacketTailEnd.h"
#include "engine/timing/PacketTimeSpan.h"

namespace {

struct AudioLengthWork {
    nr_file* file;
    DemuxerSlot& demuxer;
    AVStream* stream;
    AudioStreamLength& length;
    std::int64_t duration = AV_NOPTS_VALUE;  // microseconds
    bool joined = false;
};

// The stream's own duration, else its duration tag, else the container's.
NrResult statedAudioLength(AudioLengthWork& work) {
    const AVStream* stream = work.stream;
    if (stream->duration >= 1) {
        work.duration = ticksToMicros(stream->duration, stream->time_base);
        return NrResult();
    }
    work.duration = parseDurationTag(stream->metadata);
    if (work.duration == AV_NOPTS_VALUE || work.duration < 1)
        work.duration = work.demuxer.ctx->duration >= 1 ? work.demuxer.ctx->duration : AV_NOPTS_VALUE;
    return NrResult();
}

NrResult joinedAudioLength(AudioLengthWork& work) {
    findJoinedRecordings(work.file, work.demuxer);
    if (const std::int64_t joined = joinedStreamLengthMicros(work.file->timeline, work.stream->index);
        joined != AV_NOPTS_VALUE) {
        // Every frame is delivered, also the sound that overlaps the next where the times step back.
        work.duration = joined + soundRunOnMicros(work.file->timeline, work.stream->id);
        work.joined = true;
    }
    return NrResult();
}

// The demuxer's estimate counts a PES packet of several frames as one: the last packets say, and
// the sound that overlaps where the times step back is delivered too.
NrResult mpegLastPacketEnd(AudioLengthWork& work) {
    const AVStream* stream = work.stream;
    if (work.joined || stream->start_time == AV_NOPTS_VALUE) return NrResult();
    const std::int64_t end = &work.demuxer == &work.file->aud_format_ctx ? lastPacketEnd(work.file, work.demuxer, stream)
                                                                         : lastPacketEndOnSecondDemuxer(work.file, stream);
    if (end != AV_NOPTS_VALUE && end > stream->start_time)
        work.duration = ticksToMicros(end - stream->start_time, stream->time_base) +
                        soundRunOnMicros(work.file->timeline, stream->id);
    return NrResult();
}

// When asked for, or when nothing states a length.
NrResult audioLengthFromPackets(AudioLengthWork& work) {
    if (!accurateLengthAsked(work.file) && work.duration != AV_NOPTS_VALUE) return NrResult();
    const AVStream* stream = work.stream;
    std::int64_t first = AV_NOPTS_VALUE, end = AV_NOPTS_VALUE;
    NrResult scan = findStreamTimeInfoFromPackets(work.file, work.demuxer, stream->index, &first, &end);
    if (!scan.ok()) return scan;
    if (first != AV_NOPTS_VALUE && end != AV_NOPTS_VALUE) {
        work.duration = ticksToMicros(end, stream->time_base);
        work.length.startMicros = ticksToMicros(first, stream->time_base);
    } else {
        work.duration = 0;
    }
    return NrResult();
}

// A negative start is sound cut from the front (priming an edit list hides), except on the MPEG
// clock, where it is a start shortly before the 33-bit clock wraps and the length is whole.
NrResult primingCut(AudioLengthWork& work) {
    const AVStream* stream = work.stream;
    if (stream->start_time != AV_NOPTS_VALUE && stream->start_time < 0)
        work.duration -= ticksToMicros(-stream->start_time, stream->time_base);
    return NrResult();
}

// In this order: each step corrects what the steps before it found.
constexpr LengthStep<AudioLengthWork> audioLengthSteps[] = {
    {everyContainer, statedAudioLength},
    {with(&ContainerTraits::discontinuousTimestamps), joinedAudioLength},
    {with(&ContainerTraits::mpegClock), mpegLastPacketEnd},
    {everyContainer, audioLengthFromPackets},
    {without(&ContainerTraits::mpegClock), primingCut},
};

}  // namespace

NrResult measureAudioStreamLength(nr_file* file, DemuxerSlot& demuxer, AVStream* stream, AudioStreamLength& length) {
    length = AudioStreamLength{};
    AudioLengthWork work{file, demuxer, stream, length};
    NrResult result = applyLengthSteps(audioLengthSteps, work);
    if (!result.ok()) return result;
    length.durationMicros = work.duration;
    return NrResult();
}
