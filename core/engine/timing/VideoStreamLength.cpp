#include "engine/timing/StreamLength.h"

#include <algorithm>
#include <limits>

#include "engine/file/FfmpegHelpers.h"
#include "engine/timing/DecodedFrameTime.h"
#include "engine/timing/DurationTag.h"
#include "engine/timing/EditListPresentedEnd.h"
#include "engine/timing/FieldPictures.h"
#include "engine/timing/HeldTailEnd.h"
#include "engine/timing/JoinedRecordingScan.h"
#include "engine/timing/LengthSteps.h"
#include "engine/timing/MatroskaLastCluster.h"
#include "engine/timing/MpegH264FirstTimestamp.h"
#include "engine/timing/MxfHeldLength.h"
#include "engine/timing/PacketTailEnd.h"
#include "engine/timing/PacketTimeSpan.h"
#include "engine/timing/PictureGrid.h"
#include "engine/timing/ProgramStreamTail.h"
#include "engine/timing/SaturatingTime.h"
#include "engine/timing/StreamHeadPass.h"
#include "engine/timing/Timestamps.h"
#include "foundation/Logger.h"

namespace {

struct VideoLengthWork {
    nr_file* file;
    DemuxerSlot& demuxer;
    AVStream* stream;
    std::int64_t rateNum;
    std::int64_t rateDen;
    VideoStreamLength& length;
    std::int64_t duration = AV_NOPTS_VALUE;  // microseconds
    std::int64_t frameCount = 1;
    bool fromPackets = false;
    std::int64_t firstTicks = AV_NOPTS_VALUE;  // the first time the packets give
};

std::int64_t containerDurationMicros(const AVFormatContext* context) {
    return context->duration > 0 ? context->duration : AV_NOPTS_VALUE;
}

// The length of a stream from its own first frame when only the container's duration is known.
// FFmpeg measures a duration it takes from time stamps from the container's start; a duration the
// file states (FLV's metadata) runs from time 0. A stream that starts later than that (video after
// audio) is shorter by its lead.
std::int64_t streamLengthFromContainer(const AVFormatContext* container, const AVStream* stream,
                                       std::int64_t containerDuration) {
    if (containerDuration == AV_NOPTS_VALUE || stream->start_time == AV_NOPTS_VALUE) return containerDuration;
    std::int64_t from = 0;
    if (container->duration_estimation_method == AVFMT_DURATION_FROM_PTS && container->start_time != AV_NOPTS_VALUE)
        from = container->start_time;
    const std::int64_t streamStart = ticksToMicros(stream->start_time, stream->time_base);
    if (streamStart <= from) return containerDuration;
    return std::max<std::int64_t>(0, containerDuration - (streamStart - from));
}

// The stream's own duration, else its duration tag, else the container's.
NrResult statedVideoLength(VideoLengthWork& work) {
    const AVStream* stream = work.stream;
    if (stream->duration > 0) work.duration = ticksToMicros(stream->duration, stream->time_base);
    else if (const std::int64_t tagged = parseDurationTag(stream->metadata); tagged != AV_NOPTS_VALUE && tagged > 0)
        work.duration = tagged;
    else
        work.duration = streamLengthFromContainer(work.demuxer.ctx, stream, containerDurationMicros(work.demuxer.ctx));
    return NrResult();
}

NrResult joinedVideoLength(VideoLengthWork& work) {
    findJoinedRecordings(work.file, work.demuxer);
    if (const std::int64_t joined = joinedStreamLengthMicros(work.file->timeline, work.stream->index);
        joined != AV_NOPTS_VALUE)
        work.duration = joined;
    return NrResult();
}

std::int64_t oneFrameTicks(const VideoLengthWork& work) {
    const AVRational timeBase = work.stream->time_base;
    return std::max<std::int64_t>(1, av_rescale_rnd(1, static_cast<std::int64_t>(timeBase.den) * work.rateDen,
                                                    static_cast<std::int64_t>(timeBase.num) * work.rateNum,
                                                    AV_ROUND_NEAR_INF));
}

// The length from the stream's start to the end of the pictures the packets from `from` on hold,
// when it is measured now (heldEndMeasuredNow); what the steps before found when the packets give none.
void takeHeldPicturesEnd(VideoLengthWork& work, std::int64_t from) {
    const AVStream* stream = work.stream;
    if (!heldEndMeasuredNow(*work.file, work.demuxer.ctx)) return;
    const std::int64_t end = work.file->facts->probes.remember(StreamProbe::heldPicturesEnd, stream->index, [&] {
        return heldPicturesEnd(work.file, work.demuxer, stream, from, oneFrameTicks(work));
    });
    if (end == AV_NOPTS_VALUE || end <= stream->start_time) return;
    work.duration = ticksToMicros(end - stream->start_time, stream->time_base);
}

// A length the container states without checking it against its packets (a writer's estimate, a
// count never patched, a play time that counts the start offset in) gives way to the end of the
// pictures the file holds. Packets read from the start stand in when asked for accuracy; a joined
// recording's times start again at each join, and its length is the joins'.
NrResult heldLengthOfUncheckedContainer(VideoLengthWork& work) {
    if (accurateLengthAsked(work.file) || work.file->timeline.joined() || work.stream->start_time == AV_NOPTS_VALUE)
        return NrResult();
    takeHeldPicturesEnd(work, std::numeric_limits<std::int64_t>::max());
    return NrResult();
}

// An index whose last samples lie past the file's end (a recorder that crashed inside a fragment,
// or after a fragment's header) describes pictures the file does not hold: the length ends with
// the last picture it holds.
NrResult heldLengthOfIndexPastFileEnd(VideoLengthWork& work) {
    if (work.stream->start_time == AV_NOPTS_VALUE || work.demuxer.ctx == nullptr || work.demuxer.ctx->pb == nullptr)
        return NrResult();
    const std::int64_t lastHeld = lastHeldIndexTime(work.stream, avio_size(work.demuxer.ctx->pb));
    if (lastHeld == AV_NOPTS_VALUE) return NrResult();
    takeHeldPicturesEnd(work, lastHeld);
    return NrResult();
}

// An MXF file without an index at rest is as long as the pictures it holds; its header states the
// length its writer meant to write. While it may still be written, the stated length stays.
NrResult heldLengthOfMxfWithoutIndex(VideoLengthWork& work) {
    if (accurateLengthAsked(work.file)) return NrResult();
    const std::int64_t held = mxfHeldLengthMicros(work.file, work.demuxer, work.stream);
    if (held != AV_NOPTS_VALUE) work.duration = held;
    return NrResult();
}

// A transport stream's length as FFmpeg estimates it comes from the pictures in the file's last
// bytes only: large reordered pictures (B fields or frames) leave the one presented last before
// them, one picture short; sound that runs on past the pictures leaves none there, and the
// container's length, the sound's, stands in. The packets from the last keyframe on give the end.
NrResult mpegTransportTailEnd(VideoLengthWork& work) {
    const AVStream* stream = work.stream;
    if (work.file->container.programStream || work.file->timeline.joined() || stream->start_time == AV_NOPTS_VALUE)
        return NrResult();
    const std::int64_t end = lastPacketEnd(work.file, stream);
    if (end == AV_NOPTS_VALUE || end <= stream->start_time) return NrResult();
    const std::int64_t measured = ticksToMicros(end - stream->start_time, stream->time_base);
    // A length of the stream's own is only ever lengthened: its last packet may carry no duration.
    if (stream->duration > 0 && work.duration != AV_NOPTS_VALUE) work.duration = std::max(work.duration, measured);
    else work.duration = measured;
    return NrResult();
}

// A raw MPEG-1/2 video stream states no length: FFmpeg's estimate from the bit rate its sequence
// header states (a maximum, or the mark of a variable rate) stands in for one. Its packets carry
// decode times, which give the length.
NrResult rawMpegVideoLengthFromPackets(VideoLengthWork& work) {
    if (rawMpegVideoStream(work.file->container, work.stream->codecpar->codec_id) &&
        work.demuxer.ctx->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
        work.duration = AV_NOPTS_VALUE;
    return NrResult();
}

// When asked for, or when nothing states a length.
NrResult videoLengthFromPackets(VideoLengthWork& work) {
    if (!accurateLengthAsked(work.file) && work.duration != AV_NOPTS_VALUE) return NrResult();
    const AVStream* stream = work.stream;
    const AVRational timeBase = stream->time_base;
    std::int64_t first = AV_NOPTS_VALUE, end = AV_NOPTS_VALUE;
    bool endIsFrameStart = false;
    NrResult scan = findStreamTimeInfoFromPackets(work.file, work.demuxer, stream->index, &first, &end, &endIsFrameStart);
    if (!scan.ok()) return scan;
    if (first != AV_NOPTS_VALUE && end != AV_NOPTS_VALUE) {
        // The packets give the absolute end; the length runs from the first frame, which with
        // reordered frames may be presented before the first packet's.
        const std::int64_t presentedFirst =
            stream->start_time != AV_NOPTS_VALUE && stream->start_time < first ? stream->start_time : first;
        work.duration = std::max<std::int64_t>(
            0, saturatingSubtract(ticksToMicros(end, timeBase), ticksToMicros(presentedFirst, timeBase)));
        work.length.startMicros = ticksToMicros(first, timeBase);
        work.firstTicks = presentedFirst;
        // The last packet carried no duration: its frame lasts one frame period more.
        if (endIsFrameStart) work.duration += av_rescale_rnd(1000000, work.rateDen, work.rateNum, AV_ROUND_NEAR_INF);
    } else {
        work.duration = 0;
    }
    work.fromPackets = true;
    return NrResult();
}

// A program stream's last frames may carry no time stamp, or end later than its stated length. A
// joined recording's length is its joins'.
NrResult programStreamTail(VideoLengthWork& work) {
    const AVStream* stream = work.stream;
    if (work.duration == AV_NOPTS_VALUE || stream->start_time == AV_NOPTS_VALUE || work.file->timeline.joined())
        return NrResult();
    // Where frames follow their predecessors when read, the last picture after a cut that took the
    // pictures before it (B-frames decoded after it) comes right after the last one before the cut:
    // the stream ends as its packets follow one another, never at the latest time stamp.
    if (programStreamTimesAreLoose(work.file->container, stream->codecpar->codec_id)) {
        const std::int64_t decodedEnd = programStreamDecodeOrderEnd(work.file, work.stream);
        if (decodedEnd != AV_NOPTS_VALUE && decodedEnd > stream->start_time) {
            work.duration = ticksToMicros(decodedEnd - stream->start_time, stream->time_base);
            return NrResult();
        }
    }
    const std::int64_t tailEnd = programStreamTailEnd(work.file, work.stream);
    if (tailEnd != AV_NOPTS_VALUE && tailEnd > stream->start_time)
        work.duration = std::max(work.duration, ticksToMicros(tailEnd - stream->start_time, stream->time_base));
    return NrResult();
}

// FFmpeg's estimate of a program stream's length takes the time stamps of the PES headers in the
// file's last bytes, among them that of a PES the file's end cuts short, whose picture the demuxer
// drops (a reordered P picture's time lies three frame periods past the last picture shown). At
// rest, a length more than half a frame past the end of the latest picture the packets present
// gives way to it; while the file may still be written, that PES may yet be whole.
NrResult programStreamHeldPictures(VideoLengthWork& work) {
    const AVStream* stream = work.stream;
    if (work.duration == AV_NOPTS_VALUE || stream->start_time == AV_NOPTS_VALUE || work.file->timeline.joined() ||
        !heldEndMeasuredNow(*work.file, work.demuxer.ctx))
        return NrResult();
    const std::int64_t heldEnd = programStreamHeldEnd(work.file, stream);
    if (heldEnd == AV_NOPTS_VALUE || heldEnd <= stream->start_time) return NrResult();
    const std::int64_t heldLength = ticksToMicros(heldEnd - stream->start_time, stream->time_base);
    const std::int64_t halfFrame = av_rescale_rnd(500000, work.rateDen, work.rateNum, AV_ROUND_NEAR_INF);
    if (work.duration - heldLength > halfFrame) work.duration = heldLength;
    return NrResult();
}

std::int64_t matroskaLastClusterEnd(VideoLengthWork& work) {
    return work.file->facts->probes.remember(StreamProbe::matroskaLastCluster, work.stream->index, [&] {
        std::int64_t end = AV_NOPTS_VALUE;
        return correctMatroskaDuration(work.file, work.stream, work.rateNum, work.rateDen, &end) ? end : AV_NOPTS_VALUE;
    });
}

// A Matroska stream that states no length of its own ends where its last cluster does. A length
// learned from packets already runs from the first frame.
NrResult matroskaLastCluster(VideoLengthWork& work) {
    const AVStream* stream = work.stream;
    if (work.fromPackets || !matroskaEndUnstated(stream)) return NrResult();
    const AVRational timeBase = stream->time_base;
    if (stream->start_time != AV_NOPTS_VALUE && stream->start_time >= 1) {
        const std::int64_t end = matroskaLastClusterEnd(work);
        if (end != AV_NOPTS_VALUE && end > stream->start_time)
            work.duration = ticksToMicros(end - stream->start_time, timeBase);
        return NrResult();
    }
    const std::int64_t end = matroskaLastClusterEnd(work);
    if (end == AV_NOPTS_VALUE || end <= 0) return NrResult();
    const std::int64_t corrected = ticksToMicros(end, timeBase);
    if (corrected != work.duration) {
        ZEL_LOG_FN(zlog::info, "loadVideoStreamHeader",
                   "Matroska duration of '{}' corrected from {} us to {} us by reading the last cluster",
                   work.file->path, work.duration, corrected);
    }
    work.duration = corrected;
    return NrResult();
}

// The first decodable frame, not the first packet, starts an MPEG H.264 stream.
NrResult mpegFirstDecodableFrame(VideoLengthWork& work) {
    const AVStream* stream = work.stream;
    const std::int64_t correction = mpegH264FirstTimestamp(work.file, stream);
    work.length.firstTimestamp = correction;
    if (correction <= 0 || work.duration == AV_NOPTS_VALUE) return NrResult();
    if (work.fromPackets) {
        if (work.firstTicks != AV_NOPTS_VALUE && correction > work.firstTicks)
            work.duration =
                std::max<std::int64_t>(0, work.duration - ticksToMicros(correction - work.firstTicks, stream->time_base));
    } else {
        work.duration += ticksToMicros(stream->start_time - correction, stream->time_base);
    }
    return NrResult();
}

// A first picture that belongs half a frame period or more after the stream's start would leave
// frame 0 without it: frame 0 starts at that picture, and the length runs from there.
NrResult firstPictureOnGrid(VideoLengthWork& work) {
    const AVStream* stream = work.stream;
    const PictureGrid grid = pictureGridOf(work.file, stream);
    const std::int64_t start = firstPictureTime(work.file->container, stream, 0);
    if (grid.firstTime == AV_NOPTS_VALUE || grid.firstTime <= start || work.duration == AV_NOPTS_VALUE)
        return NrResult();
    const std::int64_t late = grid.firstTime - start;
    const AVRational timeBase = stream->time_base;
    if (av_rescale_rnd(late, 2 * work.rateNum * timeBase.num, work.rateDen * timeBase.den, AV_ROUND_DOWN) < 1)
        return NrResult();
    work.length.firstTimestamp = grid.firstTime;
    work.duration = std::max<std::int64_t>(0, work.duration - ticksToMicros(late, timeBase));
    return NrResult();
}

// A stream whose first packets come before the first picture the decoder can give (a recording cut
// inside a group of pictures, or started on a P-frame) starts with that picture: frame 0 is it, and
// the length runs from there. Half a frame period late or more, as for a picture off the grid.
NrResult firstPictureAfterUndecodablePackets(VideoLengthWork& work) {
    const AVStream* stream = work.stream;
    const StreamHead* head = streamHeadOf(work.file, stream);
    if (head == nullptr || head->firstDecodedTime == AV_NOPTS_VALUE || work.duration == AV_NOPTS_VALUE)
        return NrResult();
    // Where the length runs from: a first picture an earlier rule found, else the first packet.
    std::int64_t start = work.length.firstTimestamp > 0 ? work.length.firstTimestamp : stream->start_time;
    if (work.length.firstTimestamp <= 0 && work.fromPackets && work.firstTicks != AV_NOPTS_VALUE)
        start = work.firstTicks;
    if (start == AV_NOPTS_VALUE || head->firstDecodedTime <= start) return NrResult();
    const std::int64_t late = head->firstDecodedTime - start;
    const AVRational timeBase = stream->time_base;
    if (av_rescale_rnd(late, 2 * work.rateNum * timeBase.num, work.rateDen * timeBase.den, AV_ROUND_DOWN) < 1)
        return NrResult();
    work.length.firstTimestamp = head->firstDecodedTime;
    work.duration = std::max<std::int64_t>(0, work.duration - ticksToMicros(late, timeBase));
    return NrResult();
}

// H.264 fields in an MPEG stream whose first field is presented at its decode time and every later
// field a field after its own: the first picture comes half a frame before the grid of the others.
NrResult fieldPicturesOnGrid(VideoLengthWork& work) {
    return fieldPictureRate(work.file, work.stream).num > 0 ? firstPictureOnGrid(work) : NrResult();
}

NrResult framesOfLength(VideoLengthWork& work) {
    if (work.duration == AV_NOPTS_VALUE)
        return nrUnknownError("Failed condition duration != ((int64_t)(0x8000000000000000ULL))");
    work.frameCount = av_rescale_rnd(work.duration, work.rateNum, work.rateDen * 1000000, AV_ROUND_NEAR_INF);
    // Field pictures: a length half a frame over the last whole frame ends in a field whose pair is
    // missing, which the decoder never shows.
    if (fieldPictureRate(work.file, work.stream).num > 0) {
        const std::int64_t quarters =
            av_rescale_rnd(work.duration, 4 * work.rateNum, work.rateDen * 1000000, AV_ROUND_NEAR_INF);
        work.frameCount = (quarters + 1) / 4;
    }
    return NrResult();
}

// The samples an MP4 or QuickTime stream presents: its index entries less those its edit list
// leaves out; -1 when the index is empty.
std::int64_t presentedIndexEntries(AVStream* stream) {
    const int count = avformat_index_get_entries_count(stream);
    if (count <= 0) return -1;
    std::int64_t presented = 0;
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (entry != nullptr && !(entry->flags & AVINDEX_DISCARD_FRAME)) ++presented;
    }
    return presented;
}

// Frame periods from the stream's start to the end of the last picture its edit list presents;
// more than the samples it presents when the presented times skip a period; -1 when unknown.
std::int64_t framesToPresentedEnd(VideoLengthWork& work) {
    AVStream* stream = work.stream;
    const std::int64_t end = work.file->facts->probes.remember(StreamProbe::presentedEnd, stream->index, [&] {
        return editListPresentedEnd(work.file, work.demuxer, stream, oneFrameTicks(work));
    });
    const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    if (end == AV_NOPTS_VALUE || end <= start) return -1;
    const AVRational timeBase = stream->time_base;
    return av_rescale_rnd(end - start, work.rateNum * timeBase.num, work.rateDen * timeBase.den, AV_ROUND_NEAR_INF);
}

// A file cut inside a group of pictures states the cut's duration, which may end inside a frame
// period after the last frame; the frame count is capped at the samples the edit list presents, or
// at the frame periods up to the last presented picture's end when its times skip one.
NrResult presentedSamplesCap(VideoLengthWork& work) {
    const std::int64_t presented = presentedIndexEntries(work.stream);
    if (presented <= 0 || work.frameCount <= presented) return NrResult();
    const std::int64_t limit = std::max(presented, framesToPresentedEnd(work));
    if (work.frameCount > limit) {
        work.frameCount = limit;
        work.duration = av_rescale_rnd(work.frameCount, work.rateDen * 1000000, work.rateNum, AV_ROUND_NEAR_INF);
    }
    return NrResult();
}

// Whether the stream's index holds more than one piece of an edit list: FFmpeg lays each piece
// after the one before, so the decode times step back where a piece's own packets begin.
bool indexHoldsSeveralEdits(AVStream* stream) {
    const int count = avformat_index_get_entries_count(stream);
    std::int64_t last = AV_NOPTS_VALUE;
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (entry == nullptr || entry->timestamp == AV_NOPTS_VALUE) continue;
        if (last != AV_NOPTS_VALUE && entry->timestamp < last) return true;
        last = entry->timestamp;
    }
    return false;
}

// An edit list of several pieces: each piece's first picture is presented where FFmpeg lays it,
// which may be a frame period after the last picture of the piece before, so the last picture can
// end past the length the edit list states. The length runs to that end.
NrResult lastPictureOfSeveralEdits(VideoLengthWork& work) {
    if (!indexHoldsSeveralEdits(work.stream)) return NrResult();
    const std::int64_t toEnd = framesToPresentedEnd(work);
    if (toEnd > work.frameCount) {
        work.frameCount = toEnd;
        work.duration = av_rescale_rnd(work.frameCount, work.rateDen * 1000000, work.rateNum, AV_ROUND_NEAR_INF);
    }
    return NrResult();
}

// A length that ends inside a frame period past its whole frames (a recording stopped inside its
// last picture's period, whose sample the writer cut short to the stop) rounds down to the whole
// frames, leaving out a picture that starts in that period: the length runs to the end of the last
// picture the edit list presents, each picture shown at least for the frame it starts.
NrResult lastPictureStartingInCutPeriod(VideoLengthWork& work) {
    const std::int64_t whole = av_rescale_rnd(work.frameCount, work.rateDen * 1000000, work.rateNum, AV_ROUND_NEAR_INF);
    if (work.duration <= whole) return NrResult();
    const std::int64_t toEnd = framesToPresentedEnd(work);
    if (toEnd > work.frameCount) {
        work.frameCount = toEnd;
        work.duration = av_rescale_rnd(work.frameCount, work.rateDen * 1000000, work.rateNum, AV_ROUND_NEAR_INF);
    }
    return NrResult();
}

// A stream described at the rate of its pictures' spacing where its container states another
// average (1000 fps copied from Matroska into MP4, whose decode times the muxer squeezed at the
// start) holds a picture on every frame: the length the container states ends short of its last
// pictures, and the samples it presents count its frames.
NrResult steadyStreamPresentedSamples(VideoLengthWork& work) {
    const AVStream* stream = work.stream;
    const AVRational rate{static_cast<int>(work.rateNum), static_cast<int>(work.rateDen)};
    if (stream->r_frame_rate.den <= 0 || av_cmp_q(rate, stream->r_frame_rate) != 0 ||
        av_cmp_q(stream->avg_frame_rate, stream->r_frame_rate) == 0)
        return NrResult();
    const std::int64_t presented = presentedIndexEntries(work.stream);
    if (presented <= work.frameCount) return NrResult();
    work.frameCount = presented;
    work.duration = av_rescale_rnd(work.frameCount, work.rateDen * 1000000, work.rateNum, AV_ROUND_NEAR_INF);
    return NrResult();
}

// One picture beside a longer sound (a title card over music) is described over the file's length,
// as Matroska states it; the frames after the picture's own duration lie past its end.
NrResult onePictureOverLongerFile(VideoLengthWork& work) {
    if (work.frameCount > 1 || presentedIndexEntries(work.stream) != 1) return NrResult();
    const std::int64_t fileLength =
        streamLengthFromContainer(work.demuxer.ctx, work.stream, containerDurationMicros(work.demuxer.ctx));
    if (fileLength == AV_NOPTS_VALUE || fileLength <= work.duration) return NrResult();
    work.duration = fileLength;
    return framesOfLength(work);
}

// In this order: each step corrects what the steps before it found.
constexpr LengthStep<VideoLengthWork> videoLengthSteps[] = {
    {everyContainer, statedVideoLength},
    {with(&ContainerTraits::discontinuousTimestamps), joinedVideoLength},
    {with(&ContainerTraits::mpegClock), mpegTransportTailEnd},
    {with(&ContainerTraits::heldLengthFromLastPackets), heldLengthOfUncheckedContainer},
    {with(&ContainerTraits::heldLengthFromOpeningIndex), heldLengthOfIndexPastFileEnd},
    {with(&ContainerTraits::heldLengthFromIndexedPartitions), heldLengthOfMxfWithoutIndex},
    {with(&ContainerTraits::rawElementaryStream), rawMpegVideoLengthFromPackets},
    {everyContainer, videoLengthFromPackets},
    {with(&ContainerTraits::programStream), programStreamTail},
    {with(&ContainerTraits::programStream), programStreamHeldPictures},
    {with(&ContainerTraits::heldLengthFromLastCluster), matroskaLastCluster},
    {with(&ContainerTraits::mpegClock), mpegFirstDecodableFrame},
    {with(&ContainerTraits::mpegClock), fieldPicturesOnGrid},
    {with(&ContainerTraits::matroskaLengthRules), firstPictureOnGrid},
    {with(&ContainerTraits::editListOffset), firstPictureOnGrid},
    {with(&ContainerTraits::mpegClock), firstPictureAfterUndecodablePackets},
    {with(&ContainerTraits::matroskaLengthRules), firstPictureAfterUndecodablePackets},
    {everyContainer, framesOfLength},
    {with(&ContainerTraits::editListOffset), presentedSamplesCap},
    {with(&ContainerTraits::editListOffset), lastPictureOfSeveralEdits},
    {with(&ContainerTraits::editListOffset), lastPictureStartingInCutPeriod},
    {with(&ContainerTraits::editListOffset), steadyStreamPresentedSamples},
    {with(&ContainerTraits::editListOffset), onePictureOverLongerFile},
};

}  // namespace

NrResult measureVideoStreamLength(nr_file* file, DemuxerSlot& demuxer, AVStream* stream, std::int64_t rateNum,
                                  std::int64_t rateDen, VideoStreamLength& length) {
    length = VideoStreamLength{};
    VideoLengthWork work{file, demuxer, stream, rateNum, rateDen, length};
    NrResult result = applyLengthSteps(videoLengthSteps, work);
    if (!result.ok()) return result;
    // The header holds a 32-bit frame count.
    length.frameCount = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(work.frameCount, 1, std::numeric_limits<std::int32_t>::max()));
    length.durationMicros = work.duration;
    if (!work.fromPackets) length.startMicros = 0;
    return NrResult();
}
