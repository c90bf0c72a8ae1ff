#include "engine/timing/JoinedRecordingScan.h"

#include <algorithm>
#include <limits>

extern "C" {
#include <libavutil/opt.h>
}

#include "engine/timing/MpegPesTimes.h"
#include "foundation/Logger.h"

namespace {

constexpr int sampleIntervals = 16;
constexpr int packetsPerSample = 512;
// The ffmpeg command line's -dts_delta_threshold default, and its tolerance for a step back.
constexpr std::int64_t forwardJumpMicros = 10 * 1000000LL;
constexpr std::int64_t backwardJumpMicros = 100000;
// Audio packets are all keyframes; one a second is enough to seek by.
constexpr std::int64_t audioKeyframeSpacingMicros = 1000000;

struct ScanDemuxer {
    AVFormatContext* ctx = nullptr;
    ~ScanDemuxer() { avformat_close_input(&ctx); }
};

struct PacketHolder {
    AVPacket* packet = av_packet_alloc();
    ~PacketHolder() { av_packet_free(&packet); }
};

// A second demuxer of the file the object holds (never the path again).
AVFormatContext* openScanDemuxer(const nr_file* file) {
    AVFormatContext* context = nullptr;
    return file->heldFile.openInput(&context, file->path) < 0 ? nullptr : context;
}

bool isAudioOrVideo(const AVStream* stream) {
    const AVMediaType type = stream->codecpar->codec_type;
    return type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;
}

// The stream whose times are sampled: the first video stream, else the first audio stream.
const AVStream* sampledStream(const AVFormatContext* context) {
    for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO})
        for (unsigned i = 0; i < context->nb_streams; ++i)
            if (context->streams[i]->codecpar->codec_type == type) return context->streams[i];
    return nullptr;
}

// The demuxer's index of the stream with the container's stream id (the PID, or the PES stream
// id): a second demuxer of the same file may number the streams of a program stream differently.
int streamIndexWithId(const AVFormatContext* context, int id) {
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (context->streams[i]->id == id) return static_cast<int>(i);
    return -1;
}

std::int64_t packetTime(const AVPacket* packet) { return packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts; }

struct TimeSample {
    std::int64_t position = 0;
    std::int64_t time = AV_NOPTS_VALUE;
};

// The time of the first timed packet of the stream (by container id) at or after the byte position.
std::int64_t sampleTimeAt(AVFormatContext* context, int streamId, std::int64_t position, AVPacket* packet) {
    if (av_seek_frame(context, -1, position, AVSEEK_FLAG_BYTE) < 0) return AV_NOPTS_VALUE;
    for (int reads = 0; reads < packetsPerSample; ++reads) {
        if (av_read_frame(context, packet) < 0) return AV_NOPTS_VALUE;
        const bool ours = context->streams[packet->stream_index]->id == streamId;
        const std::int64_t time = ours ? packetTime(packet) : AV_NOPTS_VALUE;
        av_packet_unref(packet);
        if (time != AV_NOPTS_VALUE) return time;
    }
    return AV_NOPTS_VALUE;
}

std::int64_t microsToTicks(std::int64_t micros, AVRational timeBase) {
    return av_rescale_q(micros, AV_TIME_BASE_Q, timeBase);
}

// The step from one sample's time to the next; with a wrapping clock (period not 0) the shorter
// way round.
std::int64_t timeStep(const TimeSample& from, const TimeSample& to, std::int64_t period) {
    std::int64_t step = to.time - from.time;
    if (period == 0) return step;
    step = ((step % period) + period) % period;
    return step >= period / 2 ? step - period : step;
}

// True when neighbouring samples step back, or step forward by more than the jump threshold
// beyond twice the time their bytes take at the file's typical rate.
bool samplesSuggestJoin(const std::vector<TimeSample>& samples, AVRational timeBase, std::int64_t period) {
    const std::int64_t back = microsToTicks(backwardJumpMicros, timeBase);
    const std::int64_t forward = microsToTicks(forwardJumpMicros, timeBase);
    std::vector<double> rates;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const std::int64_t step = timeStep(samples[i - 1], samples[i], period);
        if (step + back < 0) return true;
        const std::int64_t bytes = samples[i].position - samples[i - 1].position;
        if (bytes > 0) rates.push_back(static_cast<double>(std::max<std::int64_t>(step, 0)) / static_cast<double>(bytes));
    }
    if (rates.empty()) return false;
    std::nth_element(rates.begin(), rates.begin() + static_cast<std::ptrdiff_t>(rates.size() / 2), rates.end());
    const double typical = rates[rates.size() / 2];
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const double step = static_cast<double>(timeStep(samples[i - 1], samples[i], period));
        const double bytes = static_cast<double>(samples[i].position - samples[i - 1].position);
        if (step > static_cast<double>(forward) + 2.0 * typical * bytes) return true;
    }
    return false;
}

// The sampled stream's time at each position, from a second demuxer of the file.
std::vector<TimeSample> demuxedSamples(nr_file* file, const AVFormatContext* demuxer, const AVStream* sampled) {
    ScanDemuxer scan;
    scan.ctx = openScanDemuxer(file);
    std::vector<TimeSample> samples;
    if (scan.ctx == nullptr || scan.ctx->pb == nullptr) return samples;
    for (unsigned i = 0; i < scan.ctx->nb_streams; ++i)
        if (scan.ctx->streams[i]->id != sampled->id) scan.ctx->streams[i]->discard = AVDISCARD_ALL;
    const std::int64_t size = avio_size(scan.ctx->pb);
    PacketHolder holder;
    if (size <= 0 || holder.packet == nullptr) return samples;
    for (int i = 0; i < sampleIntervals; ++i) {
        const std::int64_t position = size / sampleIntervals * i;
        const std::int64_t time = sampleTimeAt(scan.ctx, sampled->id, position, holder.packet);
        if (time != AV_NOPTS_VALUE) samples.push_back({position, time});
    }
    samples.push_back({size, AV_NOPTS_VALUE});
    return samples;
}

// The sampled stream's time at each position, read from the PES headers of an MPEG file.
std::vector<TimeSample> pesHeaderSamples(nr_file* file, const AVFormatContext* demuxer, const AVStream* sampled) {
    std::vector<TimeSample> samples;
    MpegStreamSelector selector;
    selector.id = sampled->id;
    selector.layout = file->container.programStream ? MpegLayout::programStream : MpegLayout::transportStream;
    std::int64_t packetSize = 0;
    if (selector.layout == MpegLayout::transportStream &&
        av_opt_get_int(const_cast<AVFormatContext*>(demuxer), "ts_packetsize", AV_OPT_SEARCH_CHILDREN, &packetSize) >= 0 &&
        (packetSize == 188 || packetSize == 192 || packetSize == 204))
        selector.packetSize = static_cast<int>(packetSize);
    AVIOContext* input = nullptr;
    const int rc = file->heldFile.openBytes(&input, file->path);
    if (rc < 0 || input == nullptr) return samples;
    const std::int64_t size = avio_size(input);
    for (int i = 0; size > 0 && i < sampleIntervals; ++i) {
        const std::int64_t position = size / sampleIntervals * i;
        const std::int64_t time = mpegPesTimeAt(input, selector, position);
        if (time != AV_NOPTS_VALUE) samples.push_back({position, time});
    }
    avio_closep(&input);
    samples.push_back({std::max<std::int64_t>(size, 0), AV_NOPTS_VALUE});
    return samples;
}

// Samples the stream's times at evenly spread byte positions; the container's end time closes
// the list.
bool samplingSuggestsJoin(nr_file* file, const AVFormatContext* demuxer) {
    const AVStream* sampled = sampledStream(demuxer);
    if (sampled == nullptr) return false;
    // The MPEG demuxers' times are the 33-bit clock unwrapped; the PES headers hold it as it is.
    const bool raw = file->container.mpegClock;
    std::vector<TimeSample> samples =
        raw ? pesHeaderSamples(file, demuxer, sampled) : demuxedSamples(file, demuxer, sampled);
    if (samples.empty()) return false;
    samples.back().time = sampled->start_time != AV_NOPTS_VALUE && sampled->duration > 0
                              ? sampled->start_time + sampled->duration
                              : AV_NOPTS_VALUE;
    if (samples.back().time == AV_NOPTS_VALUE) samples.pop_back();
    return samplesSuggestJoin(samples, sampled->time_base, raw ? std::int64_t{1} << 33 : 0);
}

// One stream's recordings as the whole-file read finds them, in the stream's own times.
struct StreamScan {
    std::int32_t streamIndex = -1;
    AVRational timeBase{1, 1};
    bool video = false;
    std::int64_t oneFrame = 0;  // a packet without a duration lasts this long
    std::int64_t lastTime = AV_NOPTS_VALUE;
    std::int64_t nextTime = AV_NOPTS_VALUE;
    std::vector<std::int64_t> positions, firstTimes, endTimes;
    struct Keyframe {
        std::int64_t time;
        std::int64_t presented;
        std::int64_t position;
        std::size_t segment;
    };
    std::vector<Keyframe> keyframes;
};

std::int64_t frameLength(const AVStream* stream) {
    const AVRational rate = stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0 ? stream->avg_frame_rate
                                                                                              : stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) return 0;
    return std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), stream->time_base));
}

void notePacket(StreamScan& scan, const AVPacket* packet) {
    const std::int64_t dts = packet->dts;
    const std::int64_t duration = packet->duration > 0 ? packet->duration : scan.oneFrame;
    if (dts != AV_NOPTS_VALUE) {
        const bool jumped = scan.lastTime != AV_NOPTS_VALUE &&
                            (dts + microsToTicks(backwardJumpMicros, scan.timeBase) < scan.lastTime ||
                             dts > scan.nextTime + microsToTicks(forwardJumpMicros, scan.timeBase));
        if (scan.positions.empty() || (jumped && packet->pos >= 0)) {
            scan.positions.push_back(std::max<std::int64_t>(packet->pos, 0));
            scan.firstTimes.push_back(AV_NOPTS_VALUE);
            scan.endTimes.push_back(AV_NOPTS_VALUE);
        }
        scan.lastTime = dts;
        scan.nextTime = dts + duration;
    }
    const std::int64_t presented = packet->pts != AV_NOPTS_VALUE ? packet->pts : dts;
    if (presented == AV_NOPTS_VALUE || scan.positions.empty()) return;
    std::int64_t& first = scan.firstTimes.back();
    std::int64_t& end = scan.endTimes.back();
    if (first == AV_NOPTS_VALUE || presented < first) first = presented;
    if (end == AV_NOPTS_VALUE || presented + duration > end) end = presented + duration;
    if (!(packet->flags & AV_PKT_FLAG_KEY) || packet->pos < 0) return;
    const std::int64_t time = packetTime(packet);
    if (!scan.video && !scan.keyframes.empty() && scan.keyframes.back().segment == scan.positions.size() - 1 &&
        time - scan.keyframes.back().time < microsToTicks(audioKeyframeSpacingMicros, scan.timeBase))
        return;
    scan.keyframes.push_back({time, presented, packet->pos, scan.positions.size() - 1});
}

// Each segment continues where the previous one ended.
StreamTimeline joinSegments(const StreamScan& scan) {
    StreamTimeline timeline;
    timeline.streamIndex = scan.streamIndex;
    timeline.timeBase = scan.timeBase;
    timeline.segmentPositions = scan.positions;
    std::int64_t end = AV_NOPTS_VALUE;
    for (std::size_t i = 0; i < scan.positions.size(); ++i) {
        std::int64_t offset = 0;
        if (i > 0 && end != AV_NOPTS_VALUE && scan.firstTimes[i] != AV_NOPTS_VALUE) offset = end - scan.firstTimes[i];
        else if (i > 0) offset = timeline.segmentOffsets.back();
        timeline.segmentOffsets.push_back(offset);
        if (scan.endTimes[i] != AV_NOPTS_VALUE) end = scan.endTimes[i] + offset;
        if (timeline.start == AV_NOPTS_VALUE && scan.firstTimes[i] != AV_NOPTS_VALUE)
            timeline.start = scan.firstTimes[i] + offset;
    }
    timeline.end = end;
    for (const StreamScan::Keyframe& keyframe : scan.keyframes)
        timeline.keyframes.push_back({keyframe.time + timeline.segmentOffsets[keyframe.segment],
                                      keyframe.presented + timeline.segmentOffsets[keyframe.segment], keyframe.position});
    std::stable_sort(timeline.keyframes.begin(), timeline.keyframes.end(),
                     [](const TimelineKeyframe& a, const TimelineKeyframe& b) { return a.time < b.time; });
    return timeline;
}

// Reads every packet of the file: the segments of each audio and video stream. Empty when no
// stream's times jump.
std::vector<StreamTimeline> scanWholeFile(nr_file* file, const AVFormatContext* demuxer) {
    ScanDemuxer scan;
    scan.ctx = openScanDemuxer(file);
    if (scan.ctx == nullptr || avformat_find_stream_info(scan.ctx, nullptr) < 0) return {};
    std::vector<StreamScan> streams(scan.ctx->nb_streams);
    for (unsigned i = 0; i < scan.ctx->nb_streams; ++i) {
        AVStream* stream = scan.ctx->streams[i];
        streams[i].streamIndex = streamIndexWithId(demuxer, stream->id);
        streams[i].timeBase = stream->time_base;
        streams[i].video = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        streams[i].oneFrame = streams[i].video ? frameLength(stream) : 0;
        if (!isAudioOrVideo(stream) || streams[i].streamIndex < 0) stream->discard = AVDISCARD_ALL;
    }
    PacketHolder holder;
    if (holder.packet == nullptr) return {};
    while (av_read_frame(scan.ctx, holder.packet) >= 0) {
        const int index = holder.packet->stream_index;
        if (index >= 0 && static_cast<std::size_t>(index) < streams.size() &&
            isAudioOrVideo(scan.ctx->streams[index]) && streams[static_cast<std::size_t>(index)].streamIndex >= 0)
            notePacket(streams[static_cast<std::size_t>(index)], holder.packet);
        av_packet_unref(holder.packet);
    }
    const bool jumped = std::any_of(streams.begin(), streams.end(),
                                    [](const StreamScan& stream) { return stream.positions.size() > 1; });
    if (!jumped) return {};
    std::vector<StreamTimeline> timelines;
    for (bool video : {true, false})
        for (const StreamScan& stream : streams)
            if (stream.video == video && stream.streamIndex >= 0 && !stream.positions.empty())
                timelines.push_back(joinSegments(stream));
    return timelines;
}

}  // namespace

void findJoinedRecordings(nr_file* file, DemuxerSlot& demuxer) {
    TimelineSegments& timeline = file->timeline;
    if (!timeline.examined) {
        timeline.examined = 1;
        if (file->container.discontinuousTimestamps && samplingSuggestsJoin(file, demuxer.ctx)) {
            timeline.streams = scanWholeFile(file, demuxer.ctx);
            if (timeline.joined())
                ZEL_LOG_INFO("nr_file#{} holds {} recordings joined end to end; their times are read as one "
                             "timeline: \"{}\"",
                             file->id, timeline.streams.front().segmentPositions.size(), file->path);
        }
    }
    if (timeline.joined()) demuxer.timeline = &timeline;
}
