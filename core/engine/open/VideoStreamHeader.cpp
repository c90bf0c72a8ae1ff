#include "engine/open/VideoStreamHeader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include "engine/audio/AudioStreamHeader.h"
#include "engine/demux/DemuxPrimitives.h"
#include "engine/timing/EditListPresentedEnd.h"
#include "engine/file/FfmpegHelpers.h"
#include "engine/timing/JoinedRecordingScan.h"
#include "engine/convert/PixelFormatMapping.h"
#include "engine/timing/ProgramStreamTail.h"
#include "foundation/Logger.h"

namespace {

constexpr std::int64_t maxRateTerm = 0x1000000;
constexpr std::int64_t probeByteLimit = 64LL * 1024 * 1024;

bool usableRate(AVRational rate) { return rate.den != 0 && rate.num > 0; }

std::int64_t saturatingSubtract(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_sub_overflow(a, b, &result)) return b > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return result;
}

// Picks the stream's frame rate; false when none is representable.
bool pickFrameRate(const ContainerTraits& traits, const AVStream* stream, std::int64_t& num, std::int64_t& den) {
    AVRational rate{0, 0};
    if (traits.rawElementaryStream) rate = usableRate(stream->r_frame_rate) ? stream->r_frame_rate : stream->avg_frame_rate;
    else rate = usableRate(stream->avg_frame_rate) ? stream->avg_frame_rate : stream->r_frame_rate;
    if (!usableRate(rate)) return false;
    num = rate.num;
    den = rate.den;
    if (num > maxRateTerm || den > maxRateTerm) {
        int reducedNum = 0, reducedDen = 0;
        av_reduce(&reducedNum, &reducedDen, num, den, maxRateTerm);
        num = reducedNum;
        den = reducedDen;
    }
    return num >= 1 && den >= 1;
}

// The samples an MP4 or QuickTime stream presents: its index entries less those its edit list
// leaves out. A file cut inside a group of pictures states the cut's duration, which may end inside
// a frame period after the last frame; the frame count is capped at these samples, or at the frame
// periods up to the last presented picture's end when its times skip one. -1 for other containers.
std::int64_t presentedIndexEntries(const ContainerTraits& traits, AVStream* stream) {
    if (!traits.editListOffset) return -1;
    const int count = avformat_index_get_entries_count(stream);
    if (count <= 0) return -1;
    std::int64_t presented = 0;
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (entry != nullptr && !(entry->flags & AVINDEX_DISCARD_FRAME)) ++presented;
    }
    return presented;
}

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

std::int32_t streamRotation(AVStream* stream) {
#if ZELKOR_HAVE_CODECPAR_SIDE_DATA
    const AVPacketSideData* sideData = av_packet_side_data_get(stream->codecpar->coded_side_data,
                                                               stream->codecpar->nb_coded_side_data,
                                                               AV_PKT_DATA_DISPLAYMATRIX);
    if (sideData == nullptr || sideData->size < 36) return 0;
    return rotationFromDisplayMatrix(reinterpret_cast<const std::int32_t*>(sideData->data));
#else
    size_t size = 0;
    const std::uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (data == nullptr || size < 36) return 0;
    return rotationFromDisplayMatrix(reinterpret_cast<const std::int32_t*>(data));
#endif
}

std::int64_t cachedProbe(std::map<std::int32_t, std::int64_t>& cache, std::int32_t index, auto compute) {
    auto found = cache.find(index);
    if (found != cache.end()) return found->second;
    const std::int64_t value = compute();
    cache.emplace(index, value);
    return value;
}

// Frame periods from the stream's start to the end of the last picture its edit list presents;
// more than the samples it presents when the presented times skip a period; -1 when unknown.
std::int64_t framesToPresentedEnd(nr_file* file, DemuxerSlot& demuxer, AVStream* stream, std::int64_t rateNum,
                                  std::int64_t rateDen) {
    const std::int64_t end = cachedProbe(file->presented_end_cache, stream->index,
                                         [&] { return editListPresentedEnd(file, demuxer, stream); });
    const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    if (end == AV_NOPTS_VALUE || end <= start) return -1;
    const AVRational timeBase = stream->time_base;
    return av_rescale_rnd(end - start, rateNum * timeBase.num, rateDen * timeBase.den, AV_ROUND_NEAR_INF);
}

struct ProbeContext {
    AVFormatContext* context = nullptr;
    ~ProbeContext() { avformat_close_input(&context); }
};

}  // namespace

std::int32_t rotationFromDisplayMatrix(const std::int32_t* matrix) {
    const double angle = av_display_rotation_get(matrix);
    if (std::isnan(angle)) return 0;
    long rounded = std::lround(angle);
    if (rounded < -360 || rounded > 360) return 0;
    if (rounded < 0) rounded += 360;
    return (rounded == 90 || rounded == 180 || rounded == 270) ? static_cast<std::int32_t>(rounded) : 0;
}

bool isAvifStream(const ContainerTraits& traits, AVFormatContext* container, AVStream* stream) {
    if (!traits.editListOffset || stream->codecpar->codec_id != AV_CODEC_ID_AV1) return false;
    if (stream->nb_frames != 1 || stream->duration > 0) return false;
    const AVDictionaryEntry* brand = av_dict_get(container->metadata, "major_brand", nullptr, 0);
    return brand != nullptr && (std::strcmp(brand->value, "avif") == 0 || std::strcmp(brand->value, "avis") == 0);
}

void orderVideoStreams(const ContainerTraits& traits, AVFormatContext* container,
                       std::vector<NrFileHeader>& videoHeaders) {
    auto streamOf = [&](const NrFileHeader& header) -> AVStream* {
        if (header.videoStream < 0 || static_cast<unsigned>(header.videoStream) >= container->nb_streams) return nullptr;
        return container->streams[header.videoStream];
    };
    const bool hasSequence = std::any_of(videoHeaders.begin(), videoHeaders.end(), [&](const NrFileHeader& header) {
        AVStream* stream = streamOf(header);
        return stream != nullptr && stream->codecpar->codec_id == AV_CODEC_ID_AV1 && stream->nb_frames > 1 &&
               stream->duration > 0;
    });
    if (!hasSequence) return;
    std::stable_partition(videoHeaders.begin(), videoHeaders.end(), [&](const NrFileHeader& header) {
        AVStream* stream = streamOf(header);
        return stream == nullptr || !isAvifStream(traits, container, stream);
    });
}

int matroskaDurationProbeInterrupt(void* opaque) {
    const auto* context = static_cast<const AVFormatContext*>(opaque);
    return (context != nullptr && context->pb != nullptr && context->pb->bytes_read > probeByteLimit) ? 1 : 0;
}

namespace {

// Opens the held file for the Matroska probe with the byte-limit interrupt installed.
AVFormatContext* openProbeContext(const nr_file* file) {
    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr) return nullptr;
    context->interrupt_callback.callback = matroskaDurationProbeInterrupt;
    context->interrupt_callback.opaque = context;
    const int rc = file->heldFile.openInput(&context, file->path);
    return rc < 0 ? nullptr : context;
}

}  // namespace

bool correctMatroskaDuration(nr_file* file, AVStream* stream, std::int64_t rateNum, std::int64_t rateDen,
                             std::int64_t* end) {
    ProbeContext probe;
    probe.context = openProbeContext(file);
    if (probe.context == nullptr) return false;
    if (av_seek_frame(probe.context, stream->index, std::numeric_limits<std::int64_t>::max(), AVSEEK_FLAG_BACKWARD) < 0) {
        const std::int64_t size = probe.context->pb ? avio_size(probe.context->pb) : -1;
        const std::int64_t readSoFar = probe.context->pb ? probe.context->pb->bytes_read : 0;
        if (size < 0 || size > probeByteLimit || readSoFar > probeByteLimit) return false;
        avformat_close_input(&probe.context);
        probe.context = openProbeContext(file);
        if (probe.context == nullptr) return false;
    }
    if (static_cast<unsigned>(stream->index) >= probe.context->nb_streams) return false;
    const AVStream* probed = probe.context->streams[stream->index];
    if (av_cmp_q(probed->time_base, stream->time_base) != 0 || probed->codecpar->codec_id != stream->codecpar->codec_id)
        return false;
    const std::int64_t oneFrame = av_rescale_rnd(1, static_cast<std::int64_t>(stream->time_base.den) * rateDen,
                                                 static_cast<std::int64_t>(stream->time_base.num) * rateNum,
                                                 AV_ROUND_NEAR_INF);
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) return false;
    std::int64_t latest = AV_NOPTS_VALUE;
    bool result = false;
    for (int reads = 0; reads < 100000; ++reads) {
        const int rc = av_read_frame(probe.context, packet);
        if (probe.context->pb != nullptr && probe.context->pb->bytes_read > probeByteLimit) break;
        if (rc == AVERROR_EOF) {
            if (latest != AV_NOPTS_VALUE) {
                *end = latest;
                result = true;
            }
            break;
        }
        if (rc < 0) break;
        if (packet->stream_index == stream->index) {
            const std::int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (t != AV_NOPTS_VALUE) {
                const std::int64_t length = packet->duration > 0 ? packet->duration : std::max<std::int64_t>(1, oneFrame);
                std::int64_t packetEnd = 0;
                if (__builtin_add_overflow(t, length, &packetEnd) || packetEnd == std::numeric_limits<std::int64_t>::max()) {
                    av_packet_unref(packet);
                    break;
                }
                latest = latest == AV_NOPTS_VALUE ? packetEnd : std::max(latest, packetEnd);
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return result;
}

std::int64_t probeMpegH264FirstTimestamp(nr_file* file, AVStream* stream) {
    if (!file->container.mpegClock || stream->codecpar->codec_id != AV_CODEC_ID_H264 ||
        stream->start_time == AV_NOPTS_VALUE || stream->start_time <= 0)
        return 0;
    ProbeContext probe;
    const int opened = file->heldFile.openInput(&probe.context, file->path);
    if (opened < 0 || avformat_find_stream_info(probe.context, nullptr) < 0) return 0;
    if (static_cast<unsigned>(stream->index) >= probe.context->nb_streams) return 0;
    AVStream* probed = probe.context->streams[stream->index];
    if (probed->codecpar->codec_id != AV_CODEC_ID_H264 || av_cmp_q(probed->time_base, stream->time_base) != 0) return 0;

    std::vector<AVPacket*> kept;
    auto freeKept = [&] {
        for (AVPacket*& packet : kept) av_packet_free(&packet);
        kept.clear();
    };
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) return 0;
    bool seenKeyframe = false, endOfFile = false, badStart = false;
    std::int64_t smallestPts = AV_NOPTS_VALUE;
    for (int reads = 0; reads < 512 && kept.size() < 64; ++reads) {
        const int rc = av_read_frame(probe.context, packet);
        if (rc == AVERROR_EOF) {
            endOfFile = true;
            break;
        }
        if (rc < 0) break;
        const bool ours = packet->stream_index == stream->index;
        const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        if (!ours || (!seenKeyframe && !key)) {
            av_packet_unref(packet);
            continue;
        }
        if (key && seenKeyframe) {
            av_packet_unref(packet);
            break;
        }
        if (key) {
            seenKeyframe = true;
            if (packet->pts != stream->start_time) {
                badStart = true;
                av_packet_unref(packet);
                break;
            }
        }
        if (packet->pts != AV_NOPTS_VALUE && (smallestPts == AV_NOPTS_VALUE || packet->pts < smallestPts))
            smallestPts = packet->pts;
        kept.push_back(av_packet_clone(packet));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    std::int64_t result = 0;
    if (!badStart && smallestPts != AV_NOPTS_VALUE && smallestPts < stream->start_time) {
        const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
        AVCodecContext* context = decoder ? avcodec_alloc_context3(decoder) : nullptr;
        AVFrame* frame = av_frame_alloc();
        if (context != nullptr && frame != nullptr && avcodec_parameters_to_context(context, probed->codecpar) >= 0) {
            context->thread_count = 1;
            context->pkt_timebase = probed->time_base;
            if (avcodec_open2(context, decoder, nullptr) >= 0) {
                bool failed = false, decided = false;
                auto receive = [&] {
                    const int rc = avcodec_receive_frame(context, frame);
                    if (rc == 0) {
                        decided = true;
                        if (frame->decode_error_flags == 0 && frame->pts > 0 && frame->pts < stream->start_time)
                            result = frame->pts;
                    } else if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) {
                        failed = true;
                    }
                };
                for (AVPacket* queued : kept) {
                    if (decided || failed) break;
                    if (queued == nullptr || avcodec_send_packet(context, queued) < 0) {
                        failed = true;
                        break;
                    }
                    receive();
                }
                if (!decided && !failed && endOfFile && avcodec_send_packet(context, nullptr) >= 0) receive();
            }
        }
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
    freeKept();
    return result;
}

NrResult loadVideoStreamHeader(NrResult& out, nr_file* file, DemuxerSlot* demuxer, AVStream* stream,
                               NrFileHeader* header) {
    AVFormatContext* container = demuxer->ctx;
    AVCodecParameters* parameters = stream->codecpar;
    if (parameters->codec_type != AVMEDIA_TYPE_VIDEO)
        return out = nrUnknownError("Failed condition stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO");
    header->firstTimestamp = 0;
    const ContainerTraits& traits = file->container;
    header->proresTagMissing = (traits.matroskaLengthRules && parameters->codec_id == AV_CODEC_ID_PRORES &&
                                parameters->codec_tag == 0) ? 1 : 0;

    std::int64_t rateNum = 1, rateDen = 1, duration = 0, firstMicros = 0;
    std::int64_t frameCount = 1;
    std::int64_t firstTicks = AV_NOPTS_VALUE;  // the first time the packets give
    const bool still = (stream->disposition & (AV_DISPOSITION_ATTACHED_PIC | AV_DISPOSITION_STILL_IMAGE)) != 0 ||
                       isAvifStream(traits, container, stream);
    if (!still) {
        if (!pickFrameRate(traits, stream, rateNum, rateDen))
            return out = nrUnknownError(std::string(kUnexpectedIssueTitle),
                                        "Failed to get a representable positive frame rate for file {}",
                                        stripExtendedPathPrefix(file->path));
        const AVRational timeBase = stream->time_base;
        duration = AV_NOPTS_VALUE;
        if (stream->duration > 0) duration = ticksToMicros(stream->duration, timeBase);
        else if (const std::int64_t tagged = parseDurationTag(stream->metadata); tagged != AV_NOPTS_VALUE && tagged > 0)
            duration = tagged;
        else duration = streamLengthFromContainer(container, stream, containerDurationMicros(container));
        findJoinedRecordings(file, *demuxer);
        if (const std::int64_t joined = joinedStreamLengthMicros(file->timeline, stream->index); joined != AV_NOPTS_VALUE)
            duration = joined;

        bool fromPackets = false;
        if ((file->options.accurate_duration && *file->options.accurate_duration) || duration == AV_NOPTS_VALUE) {
            std::int64_t first = AV_NOPTS_VALUE, end = AV_NOPTS_VALUE;
            bool endIsFrameStart = false;
            NrResult scan = findStreamTimeInfoFromPackets(file, *demuxer, stream->index, &first, &end, &endIsFrameStart);
            if (!scan.ok()) return out = scan;
            if (first != AV_NOPTS_VALUE && end != AV_NOPTS_VALUE) {
                // The packets give the absolute end; the length runs from the first frame, which with
                // reordered frames may be presented before the first packet's.
                const std::int64_t presentedFirst =
                    stream->start_time != AV_NOPTS_VALUE && stream->start_time < first ? stream->start_time : first;
                duration = std::max<std::int64_t>(
                    0, saturatingSubtract(ticksToMicros(end, timeBase), ticksToMicros(presentedFirst, timeBase)));
                firstMicros = ticksToMicros(first, timeBase);
                firstTicks = presentedFirst;
                // The last packet carried no duration: its frame lasts one frame period more.
                if (endIsFrameStart) duration += av_rescale_rnd(1000000, rateDen, rateNum, AV_ROUND_NEAR_INF);
            } else {
                duration = 0;
            }
            fromPackets = true;
        }
        if (duration != AV_NOPTS_VALUE && stream->start_time != AV_NOPTS_VALUE) {
            // A program stream whose last frames carry no time stamp holds more than its times say.
            const std::int64_t tailEnd = programStreamUntimedTailEnd(file, *demuxer, stream);
            if (tailEnd != AV_NOPTS_VALUE && tailEnd > stream->start_time)
                duration = std::max(duration, ticksToMicros(tailEnd - stream->start_time, timeBase));
        }
        const bool matroska = traits.matroskaLengthRules;
        auto matroskaEnd = [&] {
            return cachedProbe(file->matroska_duration_cache, stream->index, [&] {
                std::int64_t end = AV_NOPTS_VALUE;
                return correctMatroskaDuration(file, stream, rateNum, rateDen, &end) ? end : AV_NOPTS_VALUE;
            });
        };
        if (matroska && stream->start_time != AV_NOPTS_VALUE && stream->start_time >= 1) {
            // A length learned from packets already runs from the first frame.
            if (!fromPackets && stream->duration <= 0) {
                const std::int64_t end = matroskaEnd();
                if (end != AV_NOPTS_VALUE && end > stream->start_time)
                    duration = ticksToMicros(end - stream->start_time, timeBase);
            }
        } else if (matroska && !fromPackets && stream->duration <= 0) {
            const std::int64_t tagged = parseDurationTag(stream->metadata);
            if (tagged == AV_NOPTS_VALUE || tagged <= 0) {
                const std::int64_t end = matroskaEnd();
                if (end != AV_NOPTS_VALUE && end > 0) {
                    const std::int64_t corrected = ticksToMicros(end, timeBase);
                    if (corrected != duration) {
                        ZEL_LOG_FN(zlog::info, "loadVideoStreamHeader",
                                   "Matroska duration of '{}' corrected from {} us to {} us by reading the last cluster",
                                   file->path, duration, corrected);
                    }
                    duration = corrected;
                }
            }
        }
        const std::int64_t correction = cachedProbe(file->first_pts_probe_cache, stream->index, [&] {
            return probeMpegH264FirstTimestamp(file, stream);
        });
        header->firstTimestamp = correction;
        if (correction > 0 && duration != AV_NOPTS_VALUE) {
            // The first decodable frame, not the first packet, starts the stream.
            if (fromPackets) {
                if (firstTicks != AV_NOPTS_VALUE && correction > firstTicks)
                    duration = std::max<std::int64_t>(0, duration - ticksToMicros(correction - firstTicks, timeBase));
            } else {
                duration += ticksToMicros(stream->start_time - correction, timeBase);
            }
        }
        if (duration == AV_NOPTS_VALUE)
            return out = nrUnknownError("Failed condition duration != ((int64_t)(0x8000000000000000ULL))");
        frameCount = av_rescale_rnd(duration, rateNum, rateDen * 1000000, AV_ROUND_NEAR_INF);
        const std::int64_t presented = presentedIndexEntries(traits, stream);
        if (presented > 0 && frameCount > presented) {
            const std::int64_t limit = std::max(presented, framesToPresentedEnd(file, *demuxer, stream, rateNum, rateDen));
            if (frameCount > limit) {
                frameCount = limit;
                duration = av_rescale_rnd(frameCount, rateDen * 1000000, rateNum, AV_ROUND_NEAR_INF);
            }
        }
        // The header holds a 32-bit frame count.
        frameCount = std::clamp<std::int64_t>(frameCount, 1, std::numeric_limits<std::int32_t>::max());
        if (!fromPackets) firstMicros = 0;
    }

    const AVDictionaryEntry* timecode = av_dict_get(stream->metadata, "timecode", nullptr, AV_DICT_IGNORE_SUFFIX);
    if (timecode == nullptr) timecode = av_dict_get(container->metadata, "timecode", nullptr, AV_DICT_IGNORE_SUFFIX);
    header->timecode = timecode != nullptr ? timecode->value : "";
    if (parameters->format != AV_PIX_FMT_NONE)
        header->outputFormats.push_back(
            static_cast<std::int32_t>(naturalOutputPixelFormat(static_cast<AVPixelFormat>(parameters->format))));

    header->width = parameters->width;
    header->height = parameters->height;
    header->frameRateNum = rateNum;
    header->frameRateDen = rateDen;
    header->durationMicros = duration;
    header->startMicros = firstMicros;
    header->frameCount = static_cast<std::int32_t>(frameCount);
    // Streams without a known aspect ratio report 0/1: take the best guess, square pixels when
    // nothing is known.
    const AVRational aspect = av_guess_sample_aspect_ratio(container, stream, nullptr);
    header->aspectNum = (aspect.num > 0 && aspect.den > 0) ? aspect.num : 1;
    header->aspectDen = (aspect.num > 0 && aspect.den > 0) ? aspect.den : 1;
    header->videoCodecId = parameters->codec_id;
    header->videoCodecName = avcodec_get_name(parameters->codec_id);
    header->rotation = streamRotation(stream);
    if (parameters->color_range == AVCOL_RANGE_MPEG) header->fullRange = 0;
    else if (parameters->color_range == AVCOL_RANGE_JPEG) header->fullRange = 1;
    if (parameters->color_primaries != AVCOL_PRI_UNSPECIFIED || parameters->color_trc != AVCOL_TRC_UNSPECIFIED ||
        parameters->color_space != AVCOL_SPC_UNSPECIFIED) {
        header->colourGiven = 1;
        header->colourPrimaries = parameters->color_primaries;
        header->colourTransfer = parameters->color_trc;
        header->colourMatrix = parameters->color_space;
    }
    header->videoStream = stream->index;
    header->hasVideo = 1;
    return out = NrResult();
}
