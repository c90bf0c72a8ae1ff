#include "engine/timing/StreamLength.h"

#include <algorithm>
#include <limits>

#include "engine/file/FfmpegHelpers.h"
#include "engine/timing/DecodedSoundEnd.h"
#include "engine/timing/DecodedSoundSamples.h"
#include "engine/timing/DurationTag.h"
#include "engine/timing/HeldTailEnd.h"
#include "engine/timing/JoinedRecordingScan.h"
#include "engine/timing/LengthSteps.h"
#include "engine/timing/MatroskaLastCluster.h"
#include "engine/timing/Mp3EncoderPadding.h"
#include "engine/timing/MxfHeldLength.h"
#include "engine/timing/MxfSoundSamples.h"
#include "engine/timing/PacketDurationSum.h"
#include "engine/timing/PacketTailEnd.h"
#include "engine/timing/PacketTimeSpan.h"
#include "engine/timing/SaturatingTime.h"
#include "engine/timing/SoundHeldToDrain.h"
#include "engine/timing/SoundStart.h"
#include "engine/timing/StreamHeadPass.h"

namespace {

struct AudioLengthWork {
    nr_file* file;
    DemuxerSlot& demuxer;
    AVStream* stream;
    AudioStreamLength& length;
    std::int64_t duration = AV_NOPTS_VALUE;  // microseconds
    bool joined = false;
};

// How far the stream starts after the container's start (microseconds; 0 when not after it).
std::int64_t startAfterContainer(const AVStream* stream, const AVFormatContext* container) {
    if (stream->start_time == AV_NOPTS_VALUE) return 0;
    const std::int64_t start = ticksToMicros(stream->start_time, stream->time_base);
    const std::int64_t containerStart = container->start_time != AV_NOPTS_VALUE ? container->start_time : 0;
    return start > containerStart ? start - containerStart : 0;
}

// The stream's own duration, else its duration tag, else the container's. The tag (as the Matroska
// muxer writes it) and the container's duration are end times counted from the container's start:
// a stream that starts later spans that much less.
NrResult statedAudioLength(AudioLengthWork& work) {
    const AVStream* stream = work.stream;
    if (stream->duration >= 1) {
        work.duration = ticksToMicros(stream->duration, stream->time_base);
        return NrResult();
    }
    work.duration = parseDurationTag(stream->metadata);
    if (work.duration == AV_NOPTS_VALUE || work.duration < 1)
        work.duration = work.demuxer.ctx->duration >= 1 ? work.demuxer.ctx->duration : AV_NOPTS_VALUE;
    if (work.duration != AV_NOPTS_VALUE)
        work.duration = std::max<std::int64_t>(0, work.duration - startAfterContainer(stream, work.demuxer.ctx));
    return NrResult();
}

// A raw stream (MP3 without a frame count, ADTS, DTS) states no length: FFmpeg guesses one from
// the bit rate, which a variable rate puts far off. Its packets' durations sum to what decodes. The
// sum reads the whole file: it is read once per file and kept with the other probes' values. A
// Matroska file that states no length (a recording never finalised) times every packet: its sound
// ends where its last cluster's packets do (heldSoundOfMatroska, audioLengthFromPackets). An MXF
// file without an index sums what its last indexed partition does not place (MxfSoundSamples.h).
NrResult rawStreamLength(AudioLengthWork& work) {
    if (work.demuxer.ctx->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE ||
        work.file->container.matroskaLengthRules)
        return NrResult();
    NrResult summed;
    const std::int64_t ticks =
        work.file->facts->probes.remember(StreamProbe::packetDurationSum, work.stream->index, [&] {
            // An MXF file without an index (a recording being written) is summed from its last
            // indexed partition on, where it allows.
            if (work.file->container.is(ContainerKind::mxf)) {
                const std::int64_t fromPlace = mxfSoundTicksFromIndexedPlace(work.file, work.demuxer, work.stream);
                if (fromPlace != AV_NOPTS_VALUE) return fromPlace;
            }
            std::int64_t sum = AV_NOPTS_VALUE;
            summed = sumPacketDurations(work.file, work.demuxer, work.stream->index, &sum);
            return sum;
        });
    if (!summed.ok()) return summed;
    if (ticks != AV_NOPTS_VALUE && ticks > 0) work.duration = ticksToMicros(ticks, work.stream->time_base);
    return NrResult();
}

NrResult joinedAudioLength(AudioLengthWork& work) {
    findJoinedRecordings(work.file, work.demuxer);
    if (const std::int64_t joined = joinedStreamLengthMicros(work.file->timeline, work.stream->index);
        joined != AV_NOPTS_VALUE) {
        // The sound is delivered at its times: where it overlaps the next the overlap is dropped.
        work.duration = joined;
        work.joined = true;
    }
    return NrResult();
}

// The demuxer's estimate counts a PES packet of several frames as one: the last packets say.
NrResult mpegLastPacketEnd(AudioLengthWork& work) {
    const AVStream* stream = work.stream;
    if (work.joined || stream->start_time == AV_NOPTS_VALUE) return NrResult();
    const std::int64_t end = lastPacketEnd(work.file, stream);
    if (end != AV_NOPTS_VALUE && end > stream->start_time)
        work.duration = ticksToMicros(end - stream->start_time, stream->time_base);
    return NrResult();
}

// PCM sound in a program stream: its PES times may stand for a frame that starts inside the packet
// (DecodedSoundSamples.h), so the last packet's end lies up to a frame past the sound. The samples
// it decodes to are counted, once per file.
NrResult programStreamPcmLength(AudioLengthWork& work) {
    const AVStream* stream = work.stream;
    const int rate = stream->codecpar->sample_rate;
    if (work.joined || rate <= 0 || !soundIsPcm(stream)) return NrResult();
    const std::int64_t samples = work.file->facts->probes.remember(
        StreamProbe::decodedSoundSamples, stream->index,
        [&] { return decodedSoundSamples(work.file, work.demuxer, stream); });
    if (samples != AV_NOPTS_VALUE && samples > 0) work.duration = av_rescale(samples, 1000000, rate);
    return NrResult();
}

// The samples of one audio frame of the stream, for a last packet that carries no duration.
std::int64_t soundFrameSamples(const AVStream* stream) {
    return stream->codecpar->frame_size > 0 ? stream->codecpar->frame_size : 1024;
}

// The length from the stream's start to `end` (stream time base).
std::int64_t lengthToEnd(AudioLengthWork& work, std::int64_t end) {
    return ticksToMicros(end - work.stream->start_time, work.stream->time_base);
}

// The length from the stream's start to the end of the sound the file holds (`heldEnd` reads it,
// stream time base; `lengthTo` measures the length to it), when it is measured now
// (heldEndMeasuredNow). What the steps before found stands when the packets give no end, and when
// it is shorter and `onlyShorter`.
template <typename ReadEnd>
void takeHeldSoundEnd(AudioLengthWork& work, ReadEnd&& heldEnd, bool onlyShorter = false,
                      std::int64_t (*lengthTo)(AudioLengthWork&, std::int64_t) = lengthToEnd) {
    const AVStream* stream = work.stream;
    if (work.joined || stream->start_time == AV_NOPTS_VALUE || stream->codecpar->sample_rate <= 0 ||
        !heldEndMeasuredNow(*work.file, work.demuxer.ctx))
        return;
    const std::int64_t end = work.file->facts->probes.remember(StreamProbe::heldSoundEnd, stream->index, heldEnd);
    if (end == AV_NOPTS_VALUE || end <= stream->start_time) return;
    const std::int64_t held = lengthTo(work, end);
    if (!onlyShorter || work.duration == AV_NOPTS_VALUE || held < work.duration) work.duration = held;
}

// Whether the file holds a moving picture: a video stream of more than one packet (not a cover
// picture, which ASF carries as a stream of one packet, unmarked).
bool holdsMovingPicture(AudioLengthWork& work) {
    const AVFormatContext* demuxer = work.demuxer.ctx;
    for (unsigned i = 0; i < demuxer->nb_streams; ++i) {
        const AVStream* stream = demuxer->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        const StreamHead* head = streamHeadOf(work.file, stream);
        if (head != nullptr && head->packets.size() > 1) return true;
    }
    return false;
}

// The end of the sound, from the end of its last packet (stream time base): what the decoder gives
// only once drained runs on past it. The sound of a file with a moving picture is placed from the
// time of its first decoded frame; sound alone starts with its first decoded sample, and its length
// from the stream's first packet already counts the frames such a decoder gives nothing for at its
// start, more than it gives once drained: it stays as it is.
std::int64_t withDrainedSound(AudioLengthWork& work, std::int64_t lastPacketEnd) {
    if (lastPacketEnd == AV_NOPTS_VALUE || work.stream->codecpar->sample_rate <= 0 || work.demuxer.ctx == nullptr ||
        !holdsMovingPicture(work))
        return lastPacketEnd;
    const std::int64_t drained = samplesGivenAtDrain(work.file, work.demuxer, work.stream, lastPacketEnd);
    return lastPacketEnd + av_rescale_q_rnd(drained, AVRational{1, work.stream->codecpar->sample_rate},
                                            work.stream->time_base, AV_ROUND_DOWN);
}

// The end of the sound the packets from `from` on hold (stream time base).
std::int64_t heldSoundEndFrom(AudioLengthWork& work, std::int64_t from) {
    const AVStream* stream = work.stream;
    const std::int64_t oneFrame = std::max<std::int64_t>(
        1, av_rescale_rnd(soundFrameSamples(stream), stream->time_base.den,
                          static_cast<std::int64_t>(stream->time_base.num) * stream->codecpar->sample_rate,
                          AV_ROUND_NEAR_INF));
    return withDrainedSound(work, heldPicturesEnd(work.file, work.demuxer, stream, from, oneFrame));
}

void takeHeldSoundEndFrom(AudioLengthWork& work, std::int64_t from) {
    takeHeldSoundEnd(work, [&] { return heldSoundEndFrom(work, from); });
}

// Ogg: the stated length is the last granule position's time, from 0 or from the stream's start as
// the demuxer happened to learn the start, with Opus's pre-skip in it. The last packets end at the
// last granule's time, and the stream starts at its first decoded sample (the pre-skip past): what
// lies between is what decodes. A chained stream's links each start their granules anew: the joined
// timeline gives its length (the demuxer is not moved to its end, where a later link's headers
// would replace the first's).
NrResult lastGranuleLength(AudioLengthWork& work) {
    const AVStream* stream = work.stream;
    if (work.joined || stream->start_time == AV_NOPTS_VALUE || stream->codecpar->sample_rate <= 0) return NrResult();
    const std::int64_t end = work.file->facts->probes.remember(StreamProbe::heldSoundEnd, stream->index, [&] {
        return heldSoundEndFrom(work, std::numeric_limits<std::int64_t>::max());
    });
    if (end != AV_NOPTS_VALUE && end > stream->start_time)
        work.duration = ticksToMicros(end - stream->start_time, stream->time_base);
    return NrResult();
}

// A length the container states without checking it against its packets (an AVI written to a pipe
// never patches its counts, FLV's metadata is a writer's estimate at its start) gives way to the
// end of the sound the file holds, as the pictures' length does.
NrResult heldSoundOfUncheckedContainer(AudioLengthWork& work) {
    if (!accurateLengthAsked(work.file)) takeHeldSoundEndFrom(work, std::numeric_limits<std::int64_t>::max());
    return NrResult();
}

// An index whose last samples lie past the file's end (a file cut short after its index was
// written at its start) describes sound the file does not hold.
NrResult heldSoundOfIndexPastFileEnd(AudioLengthWork& work) {
    if (work.demuxer.ctx == nullptr || work.demuxer.ctx->pb == nullptr) return NrResult();
    const std::int64_t lastHeld = lastHeldIndexTime(work.stream, avio_size(work.demuxer.ctx->pb));
    if (lastHeld != AV_NOPTS_VALUE) takeHeldSoundEndFrom(work, lastHeld);
    return NrResult();
}

// The length to the end of the last cluster's latest packet as its decoder gives the sound: on
// Matroska's clock of milliseconds, in whole frames of the codec, without the discard padding of a
// recorder's last block (DecodedSoundEnd.h).
std::int64_t lengthToMatroskaEnd(AudioLengthWork& work, std::int64_t end) {
    const std::int64_t decoded = decodedSoundLengthMicros(
        work.stream, end, matroskaSamplesDiscardedAtEnd(work.file, work.stream, end));
    return decoded != AV_NOPTS_VALUE ? decoded : lengthToEnd(work, end);
}

// A Matroska file cut short keeps the lengths its writer stated before the cut (the segment's, the
// streams' DURATION tags), and a recording never finalised states none of the stream's own: the
// sound ends where the packets of the last cluster do (or, when the file's tail pass did not read
// to its end, a file cut inside a cluster, its last packets). A length the stream states is only
// ever shortened so (its last packet may carry no duration).
NrResult heldSoundOfMatroska(AudioLengthWork& work) {
    if (accurateLengthAsked(work.file)) return NrResult();
    AVStream* stream = work.stream;
    takeHeldSoundEnd(
        work,
        [&] {
            std::int64_t end = AV_NOPTS_VALUE;
            return correctMatroskaDuration(work.file, stream, stream->codecpar->sample_rate,
                                           soundFrameSamples(stream), &end)
                       ? end
                       : heldSoundEndFrom(work, std::numeric_limits<std::int64_t>::max());
        },
        !matroskaEndUnstated(stream), lengthToMatroskaEnd);
    return NrResult();
}

// An MP3 whose Xing or Info header states its frames (the length is not the bit rate's guess) may
// be cut short of them: the sound ends where its last packets do, once the file is at rest. The
// stated length is only ever shortened so (its last packets are read from the file's end).
NrResult heldSoundOfCutHeader(AudioLengthWork& work) {
    if (accurateLengthAsked(work.file) || work.demuxer.ctx->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
        return NrResult();
    takeHeldSoundEnd(work, [&] { return heldSoundEndFrom(work, std::numeric_limits<std::int64_t>::max()); }, true);
    return NrResult();
}

// An MP3 whose Xing or Info header states its frames: its encoder's tag may state the samples it
// padded the last frame with, which the decoder drops from the packet that reaches them (a file cut
// short of its last frames keeps all it holds).
NrResult endPaddingCut(AudioLengthWork& work) {
    const AVStream* stream = work.stream;
    const int rate = stream->codecpar->sample_rate;
    if (stream->duration < 1 || rate <= 0 || work.duration == AV_NOPTS_VALUE) return NrResult();
    const std::int64_t dropped = work.file->facts->probes.remember(StreamProbe::mp3DroppedEnd, stream->index, [&] {
        AVIOContext* input = nullptr;
        if (work.file->heldFile.openBytes(&input, work.file->path) < 0) return std::int64_t{0};
        const std::int64_t samples = mp3DroppedEndSamples(byteContextReader(input), avio_size(input));
        work.file->heldFile.closeBytes(&input);
        return samples;
    });
    if (dropped <= 0) return NrResult();
    const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const std::int64_t firstDropped = stream->duration - av_rescale_q(dropped, AVRational{1, rate}, stream->time_base);
    if (firstDropped > start && start + av_rescale_q(work.duration, AV_TIME_BASE_Q, stream->time_base) > firstDropped)
        work.duration = ticksToMicros(firstDropped - start, stream->time_base);
    return NrResult();
}

// An MXF file without an index at rest: the sound is as long as the file holds, as its pictures
// are; the header states the length its writer meant to write.
NrResult heldLengthOfMxfWithoutIndex(AudioLengthWork& work) {
    if (accurateLengthAsked(work.file)) return NrResult();
    const std::int64_t held = mxfHeldLengthMicros(work.file, work.demuxer, work.stream);
    if (held != AV_NOPTS_VALUE) work.duration = held;
    return NrResult();
}

// A Matroska sound track its writer opened and never fed: FFmpeg's probe met no packet of it and
// gives it the container's length, while the track's own "DURATION" tag, written when the file was
// finished, states 0. Its length is 0.
NrResult soundTrackNeverFed(AudioLengthWork& work) {
    const AVDictionaryEntry* stated = av_dict_get(work.stream->metadata, "DURATION", nullptr, 0);
    if (work.joined || work.stream->start_time != AV_NOPTS_VALUE || stated == nullptr ||
        parseDurationText(stated->value) != 0 || !heldEndMeasuredNow(*work.file, work.demuxer.ctx))
        return NrResult();
    work.duration = 0;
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
        work.duration = ticksToMicros(withDrainedSound(work, end), stream->time_base);
        work.length.startMicros = ticksToMicros(first, stream->time_base);
    } else {
        work.duration = 0;
    }
    return NrResult();
}

// Sound alone starts with its first decoded sample and ends with the last its decoder gives once
// drained: a decoder that gives nothing for its first packets and holds back less at its end (WMA)
// gives fewer samples than its packets span. Such a decoder gives whole frames: the span, stated on
// a millisecond clock, is counted in them.
NrResult soundAloneAsDecoded(AudioLengthWork& work) {
    AVStream* stream = work.stream;
    const int rate = stream->codecpar->sample_rate;
    if (work.joined || work.duration == AV_NOPTS_VALUE || work.duration <= 0 || rate <= 0 ||
        stream->start_time == AV_NOPTS_VALUE || holdsMovingPicture(work))
        return NrResult();
    const SoundWithheldAtStart withheld = soundWithheldAtStart(work.file, work.demuxer, stream);
    const std::int64_t frame = withheld.frameSamples;
    if (withheld.samples <= 0 || frame <= 0) return NrResult();
    const auto wholeFrames = [frame](std::int64_t samples) { return (samples + frame / 2) / frame * frame; };
    const std::int64_t spanned = av_rescale_rnd(work.duration, rate, 1000000, AV_ROUND_NEAR_INF);
    const std::int64_t end =
        saturatingAdd(stream->start_time, av_rescale_q(work.duration, AV_TIME_BASE_Q, stream->time_base));
    const std::int64_t drained = samplesGivenAtDrain(work.file, work.demuxer, stream, end);
    const std::int64_t given = wholeFrames(spanned) - wholeFrames(withheld.samples) + drained;
    work.duration = av_rescale_rnd(std::max<std::int64_t>(0, given), 1000000, rate, AV_ROUND_NEAR_INF);
    return NrResult();
}

// A negative start is sound cut from the front (SoundStart.h), except on the MPEG clock, where it
// is a start shortly before the 33-bit clock wraps and the length is whole.
NrResult primingCut(AudioLengthWork& work) {
    const AVStream* stream = work.stream;
    const std::int64_t priming = primingTicksBefore(work.file->container, stream->start_time);
    if (priming > 0) work.duration -= ticksToMicros(priming, stream->time_base);
    return NrResult();
}

// Stream ticks the sound runs on past an edit list's length where its pieces meet: the frame that
// ends a piece is decoded whole and the next piece plays after it (AudioTimeGaps.h). Read from the
// index, where each piece after the first begins with a step back of its times; a piece's last frame
// is as long as the codec's frames, or as the step between the piece's last two frames.
std::int64_t runOnAtEditPieces(AVStream* stream) {
    const std::int64_t frame = stream->codecpar->frame_size > 0 && stream->codecpar->sample_rate > 0
                                   ? av_rescale_q(stream->codecpar->frame_size, {1, stream->codecpar->sample_rate},
                                                  stream->time_base)
                                   : 0;
    const int count = avformat_index_get_entries_count(stream);
    std::int64_t runOn = 0, last = AV_NOPTS_VALUE, lastKept = AV_NOPTS_VALUE, lastKeptLength = 0;
    bool pieceBegun = false;  // a step back was met and the new piece's first kept frame not yet
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (entry == nullptr || entry->timestamp == AV_NOPTS_VALUE) continue;
        if (last != AV_NOPTS_VALUE && entry->timestamp < last) pieceBegun = true;
        last = entry->timestamp;
        if (entry->flags & AVINDEX_DISCARD_FRAME) continue;
        if (pieceBegun && lastKept != AV_NOPTS_VALUE)
            runOn += std::max<std::int64_t>(0, lastKept + lastKeptLength - entry->timestamp);
        else if (lastKept != AV_NOPTS_VALUE && frame <= 0)
            lastKeptLength = entry->timestamp - lastKept;
        if (frame > 0) lastKeptLength = frame;
        lastKept = entry->timestamp;
        pieceBegun = false;
    }
    return runOn;
}

NrResult soundRunOnAtEditPieces(AudioLengthWork& work) {
    if (work.duration == AV_NOPTS_VALUE) return NrResult();
    work.duration = saturatingAdd(work.duration, ticksToMicros(runOnAtEditPieces(work.stream), work.stream->time_base));
    return NrResult();
}

// In this order: each step corrects what the steps before it found.
constexpr LengthStep<AudioLengthWork> audioLengthSteps[] = {
    {everyContainer, statedAudioLength},
    {without(&ContainerTraits::mpegClock), rawStreamLength},
    {with(&ContainerTraits::discontinuousTimestamps), joinedAudioLength},
    {with(&ContainerTraits::lengthFromLastGranule), lastGranuleLength},
    {with(&ContainerTraits::mpegClock), mpegLastPacketEnd},
    {with(&ContainerTraits::programStream), programStreamPcmLength},
    {with(&ContainerTraits::heldLengthFromLastPackets), heldSoundOfUncheckedContainer},
    {with(&ContainerTraits::heldLengthFromOpeningIndex), heldSoundOfIndexPastFileEnd},
    {with(&ContainerTraits::heldLengthFromLastCluster), heldSoundOfMatroska},
    {with(&ContainerTraits::heldLengthFromIndexedPartitions), heldLengthOfMxfWithoutIndex},
    {with(&ContainerTraits::heldLengthFromHeaderFrames), heldSoundOfCutHeader},
    {ofKind(ContainerKind::mp3), endPaddingCut},
    {with(&ContainerTraits::matroskaLengthRules), soundTrackNeverFed},
    {everyContainer, audioLengthFromPackets},
    {without(&ContainerTraits::mpegClock), primingCut},
    {with(&ContainerTraits::editListOffset), soundRunOnAtEditPieces},
    {everyContainer, soundAloneAsDecoded},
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
