#include "engine/timing/JoinedRecordingScan.h"

#include <algorithm>
#include <limits>

extern "C" {
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
}

#include "engine/timing/FileTimelineRegistry.h"
#include "engine/timing/MpegPesTimes.h"
#include "engine/timing/TimeJumpSearch.h"
#include "foundation/Logger.h"

namespace {

constexpr int packetsPerSample = 512;
constexpr int glanceBlockBytes = 8192;
// The ffmpeg command line's -dts_delta_threshold default, and its tolerance for a step back.
constexpr std::int64_t forwardJumpMicros = 10 * 1000000LL;
constexpr std::int64_t backwardJumpMicros = 100000;
// Audio packets are all keyframes; one a second is enough to seek by.
constexpr std::int64_t audioKeyframeSpacingMicros = 1000000;

struct PacketHolder {
    AVPacket* packet = av_packet_alloc();
    ~PacketHolder() { av_packet_free(&packet); }
};

// A second demuxer of the file the object holds (never the path again).
DemuxerHandle openScanDemuxer(const nr_file* file) {
    DemuxerHandle context;
    file->heldFile.openInput(context, file->path);
    return context;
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

std::int64_t microsToTicks(std::int64_t micros, AVRational timeBase) {
    return av_rescale_q(micros, AV_TIME_BASE_Q, timeBase);
}

// The sampled stream's times from the PES headers of an MPEG file.
class PesHeaderTimes : public StreamTimeSource {
public:
    PesHeaderTimes(const nr_file* file, const AVFormatContext* demuxer, const AVStream* sampled)
        : heldFile_(file->heldFile) {
        selector_.id = sampled->id;
        selector_.layout = file->container.programStream ? MpegLayout::programStream : MpegLayout::transportStream;
        std::int64_t packetSize = 0;
        if (selector_.layout == MpegLayout::transportStream &&
            av_opt_get_int(const_cast<AVFormatContext*>(demuxer), "ts_packetsize", AV_OPT_SEARCH_CHILDREN,
                           &packetSize) >= 0 &&
            (packetSize == 188 || packetSize == 192 || packetSize == 204))
            selector_.packetSize = static_cast<int>(packetSize);
        // Each glance needs a few KiB: reading less than the default 32 KiB per refill keeps a
        // search over a long file to a small part of it.
        if (file->heldFile.openBytes(&input_, file->path, glanceBlockBytes) < 0) input_ = nullptr;
        size_ = input_ != nullptr ? std::max<std::int64_t>(avio_size(input_), 0) : 0;
    }
    ~PesHeaderTimes() override { heldFile_.closeBytes(&input_); }

    std::int64_t size() const override { return size_; }
    std::int64_t bytesRead() const override { return input_ != nullptr ? input_->bytes_read : 0; }

    TimedPosition timeAt(std::int64_t position) override {
        // A glance a few KiB past the last seeks there (the seek of an unbuffered input always
        // does), instead of reading on through the bytes between; it then reads through the
        // buffer, as a walk does.
        if (input_ == nullptr) return {};
        input_->direct = 1;
        const bool moved = avio_seek(input_, position, SEEK_SET) >= 0;
        input_->direct = 0;
        if (!moved) return {};
        const PesTime found = mpegPesTimeAt(input_, selector_, position);
        return {found.position, found.time};
    }

    void eachTime(std::int64_t from, std::int64_t to, const std::function<bool(const TimedPosition&)>& visit) override {
        forEachMpegPesTime(input_, selector_, from, to,
                           [&visit](const PesTime& found) { return visit({found.position, found.time}); });
    }

private:
    const HeldMediaFile& heldFile_;
    MpegStreamSelector selector_;
    AVIOContext* input_ = nullptr;
    std::int64_t size_ = 0;
};

// The sampled stream's times from a second demuxer of the file (containers without PES headers).
class DemuxedTimes : public StreamTimeSource {
public:
    DemuxedTimes(const nr_file* file, const AVStream* sampled) : streamId_(sampled->id) {
        scan_ = openScanDemuxer(file);
        if (scan_ == nullptr || scan_->pb == nullptr || holder_.packet == nullptr) return;
        for (unsigned i = 0; i < scan_->nb_streams; ++i)
            if (scan_->streams[i]->id != streamId_) scan_->streams[i]->discard = AVDISCARD_ALL;
        size_ = std::max<std::int64_t>(avio_size(scan_->pb), 0);
    }

    std::int64_t size() const override { return size_; }
    std::int64_t bytesRead() const override {
        return scan_ != nullptr && scan_->pb != nullptr ? scan_->pb->bytes_read : 0;
    }

    TimedPosition timeAt(std::int64_t position) override {
        TimedPosition found;
        eachTime(position, size_, [&found](const TimedPosition& packet) {
            found = packet;
            return false;
        }, packetsPerSample);
        return found;
    }

    void eachTime(std::int64_t from, std::int64_t to, const std::function<bool(const TimedPosition&)>& visit) override {
        eachTime(from, to, visit, std::numeric_limits<int>::max());
    }

private:
    void eachTime(std::int64_t from, std::int64_t to, const std::function<bool(const TimedPosition&)>& visit,
                  int readLimit) {
        if (size_ <= 0 || av_seek_frame(scan_, -1, from, AVSEEK_FLAG_BYTE) < 0) return;
        for (int reads = 0; reads < readLimit && av_read_frame(scan_, holder_.packet) >= 0; ++reads) {
            const std::int64_t position = holder_.packet->pos;
            const bool ours = scan_->streams[holder_.packet->stream_index]->id == streamId_;
            const std::int64_t time = ours ? packetTime(holder_.packet) : AV_NOPTS_VALUE;
            av_packet_unref(holder_.packet);
            if (position >= to) return;
            if (time != AV_NOPTS_VALUE && !visit({position, time})) return;
        }
    }

    int streamId_;
    DemuxerHandle scan_;
    PacketHolder holder_;
    std::int64_t size_ = 0;
};

struct JumpSearchResult {
    bool jump = false;
    std::int64_t bytesRead = 0;
};

// Searches the sampled stream's times for a jump; the container's end time closes the samples.
JumpSearchResult searchForJump(const nr_file* file, const AVFormatContext* demuxer) {
    JumpSearchResult result;
    const AVStream* sampled = sampledStream(demuxer);
    if (sampled == nullptr) return result;
    TimeJumpRules rules;
    rules.forward = microsToTicks(forwardJumpMicros, sampled->time_base);
    rules.backward = microsToTicks(backwardJumpMicros, sampled->time_base);
    if (sampled->start_time != AV_NOPTS_VALUE && sampled->duration > 0)
        rules.endTime = sampled->start_time + sampled->duration;
    // The MPEG demuxers' times are the 33-bit clock unwrapped; the PES headers hold it as it is.
    if (file->container.mpegClock) {
        rules.period = std::int64_t{1} << 33;
        PesHeaderTimes times(file, demuxer, sampled);
        result.jump = searchTimeJump(times, rules).jump;
        result.bytesRead = times.bytesRead();
    } else {
        DemuxedTimes times(file, sampled);
        result.jump = searchTimeJump(times, rules).jump;
        result.bytesRead = times.bytesRead();
    }
    return result;
}

// One stream's recordings as the whole-file read finds them, in the stream's own times.
struct StreamScan {
    std::int32_t streamIndex = -1;
    std::int32_t streamId = -1;
    AVRational timeBase{1, 1};
    bool video = false;
    std::int32_t sampleRate = 0;
    bool firstPacketSilent = false;  // the decoder gives nothing for the stream's first packet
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

// The stream ticks of sound the packet tells the decoder to drop from its start: the priming before
// a stream's start, the pre-skip each link of a chained Ogg Opus stream begins with.
std::int64_t skippedAtStart(const StreamScan& scan, const AVPacket* packet) {
    std::size_t size = 0;
    const std::uint8_t* skip = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (scan.video || skip == nullptr || size < 4 || scan.sampleRate <= 0) return 0;
    return av_rescale_q(AV_RL32(skip), AVRational{1, scan.sampleRate}, scan.timeBase);
}

// Where the packet's sound begins when it starts the segment. A Vorbis decoder gives nothing for
// the stream's first packet (its samples only overlap the next); a later link's first packet follows
// a decoder that goes on, and gives its sound.
std::int64_t soundStart(const StreamScan& scan, const AVPacket* packet, std::int64_t presented, std::int64_t duration) {
    const bool streamsFirst = scan.positions.size() == 1 && scan.firstTimes.back() == AV_NOPTS_VALUE;
    if (scan.firstPacketSilent && streamsFirst) return presented + duration;
    return presented + skippedAtStart(scan, packet);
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
    // A recording's sound begins with its first sample the decoder gives.
    if (first == AV_NOPTS_VALUE || presented < first) first = soundStart(scan, packet, presented, duration);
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
    timeline.streamId = scan.streamId;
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

// Reads every packet of the file: the segments of each audio and video stream, kept when some
// stream's times jump. Adds the bytes it read to the timeline's.
void scanWholeFile(const nr_file* file, const AVFormatContext* demuxer, FileTimeline& timeline) {
    DemuxerHandle scan = openScanDemuxer(file);
    struct ReadCount {
        const DemuxerHandle& scan;
        std::int64_t& total;
        ~ReadCount() {
            if (scan != nullptr && scan->pb != nullptr) total += scan->pb->bytes_read;
        }
    } count{scan, timeline.bytesRead};
    if (scan == nullptr || avformat_find_stream_info(scan, nullptr) < 0) return;
    std::vector<StreamScan> streams(scan->nb_streams);
    for (unsigned i = 0; i < scan->nb_streams; ++i) {
        AVStream* stream = scan->streams[i];
        streams[i].streamIndex = streamIndexWithId(demuxer, stream->id);
        streams[i].streamId = stream->id;
        streams[i].timeBase = stream->time_base;
        streams[i].video = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        streams[i].sampleRate = stream->codecpar->sample_rate;
        streams[i].firstPacketSilent = stream->codecpar->codec_id == AV_CODEC_ID_VORBIS;
        streams[i].oneFrame = streams[i].video ? frameLength(stream) : 0;
        if (!isAudioOrVideo(stream) || streams[i].streamIndex < 0) stream->discard = AVDISCARD_ALL;
    }
    PacketHolder holder;
    if (holder.packet == nullptr) return;
    while (av_read_frame(scan, holder.packet) >= 0) {
        const int index = holder.packet->stream_index;
        if (index >= 0 && static_cast<std::size_t>(index) < streams.size() &&
            isAudioOrVideo(scan->streams[index]) && streams[static_cast<std::size_t>(index)].streamIndex >= 0)
            notePacket(streams[static_cast<std::size_t>(index)], holder.packet);
        av_packet_unref(holder.packet);
    }
    const bool jumped = std::any_of(streams.begin(), streams.end(),
                                    [](const StreamScan& stream) { return stream.positions.size() > 1; });
    if (!jumped) return;
    for (bool video : {true, false})
        for (const StreamScan& stream : streams)
            if (stream.video == video && stream.streamIndex >= 0 && !stream.positions.empty())
                timeline.streams.push_back(joinSegments(stream));
}

// Examines the file: a search for jumps, and only when one is found the whole read.
FileTimeline examineFile(const nr_file* file, const AVFormatContext* demuxer) {
    FileTimeline timeline;
    const JumpSearchResult search = searchForJump(file, demuxer);
    timeline.bytesRead = search.bytesRead;
    if (search.jump) scanWholeFile(file, demuxer, timeline);
    return timeline;
}

// The timeline as this object's demuxer numbers the streams: the shared one, or a copy renumbered
// when another object's demuxer numbered them differently.
std::shared_ptr<const FileTimeline> numberedFor(std::shared_ptr<const FileTimeline> shared,
                                                const AVFormatContext* demuxer) {
    const auto sameIndex = [demuxer](const StreamTimeline& stream) {
        return streamIndexWithId(demuxer, stream.streamId) == stream.streamIndex;
    };
    if (std::all_of(shared->streams.begin(), shared->streams.end(), sameIndex)) return shared;
    auto renumbered = std::make_shared<FileTimeline>(*shared);
    for (StreamTimeline& stream : renumbered->streams) stream.streamIndex = streamIndexWithId(demuxer, stream.streamId);
    std::erase_if(renumbered->streams, [](const StreamTimeline& stream) { return stream.streamIndex < 0; });
    return renumbered;
}

}  // namespace

void findJoinedRecordings(nr_file* file, DemuxerSlot& demuxer) {
    TimelineSegments& timeline = file->timeline;
    if (!timeline.examined) {
        timeline.examined = 1;
        if (file->container.discontinuousTimestamps) {
            const auto examine = [file, &demuxer] { return examineFile(file, demuxer.ctx); };
            if (file->heldFile.held()) {
                const HeldFileIdentity& identity = file->heldFile.identity();
                const FileTimelineKey key{identity.device, identity.inode, identity.size, identity.modifiedNs,
                                          file->heldFile.contentFingerprint()};
                timeline.file = numberedFor(sharedFileTimeline(key, examine), demuxer.ctx);
            } else {
                timeline.file = std::make_shared<const FileTimeline>(examine());
            }
            if (timeline.joined())
                ZEL_LOG_INFO("nr_file#{} holds {} recordings joined end to end; their times are read as one "
                             "timeline: \"{}\"",
                             file->id, timeline.streams().front().segmentPositions.size(), file->path);
        }
    }
    if (timeline.joined()) demuxer.timeline = &timeline;
}
