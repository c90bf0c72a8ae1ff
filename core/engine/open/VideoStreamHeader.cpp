#include "engine/open/VideoStreamHeader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <strings.h>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include "foundation/PixelFormatMapping.h"
#include "engine/file/FfmpegHelpers.h"
#include "engine/timing/FieldPictures.h"
#include "engine/timing/MpegVideoSequenceRate.h"
#include "engine/timing/PictureGrid.h"
#include "engine/timing/PictureTimeSamples.h"
#include "engine/timing/RateShowingEveryPicture.h"
#include "engine/timing/StandardRateGrid.h"
#include "engine/timing/StreamLength.h"

namespace {

constexpr std::int64_t maxRateTerm = 0x1000000;
// Pictures read from the head of a container without an index: enough to tell a rate from its 1001
// sibling on a millisecond clock.
constexpr std::int32_t headPictures = 180;
// An animation's delays may change anywhere: all its pictures' times are read, up to this many
// (reading packets of an animation costs little beside decoding them).
constexpr std::int32_t animationPictures = 100000;

// How far (relative) an average may lie from the rate of the pictures' spacing and be that rate
// over a span measured short, and how many pictures of a B-frame group a read of the head may cut off.
constexpr double averageShortfall = 0.01;
constexpr std::int64_t reorderedPictures = 16;

bool usableRate(AVRational rate) { return rate.den != 0 && rate.num > 0; }

// The pictures after a stretched first sample keep the spacing r_frame_rate finds; the average
// counts the stretch in.
bool gridKeepsRealRate(const PictureGrid& grid, const AVStream* stream) {
    if (grid.stretchedFirstPeriod <= 0 || grid.stretchedFirstPeriod > std::numeric_limits<int>::max() ||
        !usableRate(stream->r_frame_rate))
        return false;
    const AVRational spacing = av_mul_q(AVRational{static_cast<int>(grid.stretchedFirstPeriod), 1}, stream->time_base);
    return av_cmp_q(av_inv_q(spacing), stream->r_frame_rate) == 0;
}

// A steady stream at a rate of no standard grid (1000 fps copied from Matroska into MP4) whose
// stated rate is an average over a span its muxer measured a little short: the rate of its pictures' spacing,
// which FFmpeg estimates, when the first pictures' presentation times lie on every frame of it (but
// for the few pictures of a B-frame group the head's read cut off).
bool steadyAtEstimatedRate(nr_file* file, const AVStream* stream, AVRational stated) {
    const AVRational estimated = stream->r_frame_rate;
    if (!usableRate(estimated) || av_cmp_q(estimated, stated) == 0 ||
        std::fabs(av_q2d(stated) / av_q2d(estimated) - 1.0) > averageShortfall)
        return false;
    std::vector<std::int64_t> times = headPictureTimes(file, stream, headPictures);
    if (times.size() < 2 || times.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return false;
    const std::int64_t leftOut =
        framesLeftOutOnRateGrid(times.data(), static_cast<std::int32_t>(times.size()), stream->time_base, estimated);
    return leftOut >= 0 && leftOut <= reorderedPictures;
}

// The standard rate the stream's picture times lie on where the stated rate would pass over some of
// its pictures or is an estimate no camera writes; where no standard grid holds them and the stated
// rate passes over some picture (or is an animation's average delay), a rate whose frames show every
// picture; the stated rate otherwise. An MP4's index holds every sample's time; where every picture
// carries its own time (Matroska states no rate without a frame duration) the head's times are read
// unless the stated rate is a standard one, and always for an animation.
AVRational rateOnPictureGrid(nr_file* file, const AVStream* stream, AVRational stated) {
    const ContainerTraits& traits = file->container;
    std::vector<std::int64_t> times;
    if (traits.editListOffset) times = indexedSampleTimes(stream);
    else if (traits.animationDelays) times = headPictureTimes(file, stream, animationPictures);
    else if (traits.picturesTimedEach && !isStandardRate(stated)) times = headPictureTimes(file, stream, headPictures);
    if (times.size() < 2 || times.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return stated;
    const auto count = static_cast<std::int32_t>(times.size());
    const AVRational grid = standardRateOfTimes(times.data(), count, stream->time_base, stated);
    if (grid.num > 0) return grid;
    if (!traits.animationDelays && steadyAtEstimatedRate(file, stream, stated)) return stream->r_frame_rate;
    if (!traits.animationDelays && rateShowsEveryPicture(times.data(), count, stream->time_base, stated))
        return stated;
    const AVRational showing = rateShowingEveryPicture(times.data(), count, stream->time_base);
    return showing.num > 0 ? showing : stated;
}

// Picks the stream's frame rate; false when none is representable. H.264 carried one field per
// packet is described at its picture rate, which a container that counts samples states doubled.
bool pickFrameRate(nr_file* file, AVStream* stream, const PictureGrid& grid, std::int64_t& num, std::int64_t& den) {
    if (const FieldPictureRate pictures = fieldPictureRate(file, stream); pictures.num > 0) {
        num = pictures.num;
        den = pictures.den;
        return true;
    }
    const ContainerTraits& traits = file->container;
    AVRational rate{0, 0};
    if (traits.rawElementaryStream || gridKeepsRealRate(grid, stream))
        rate = usableRate(stream->r_frame_rate) ? stream->r_frame_rate : stream->avg_frame_rate;
    else rate = usableRate(stream->avg_frame_rate) ? stream->avg_frame_rate : stream->r_frame_rate;
    // MPEG video in a program stream (DVD film with repeat-field flags): the rate its sequence states.
    if (traits.programStream)
        if (const AVRational stated = mpegVideoSequenceRate(stream->codecpar); usableRate(stated)) rate = stated;
    if (!usableRate(rate)) return false;
    if (!traits.rawElementaryStream && grid.stretchedFirstPeriod <= 0) rate = rateOnPictureGrid(file, stream, rate);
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

// The value of the stream's first metadata entry whose key begins with "encoder" in any letter
// case; empty when there is none.
std::string encoderTagOf(const AVStream* stream) {
    const AVDictionaryEntry* tag = nullptr;
    while ((tag = av_dict_get(stream->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        if (tag->key != nullptr && strncasecmp(tag->key, "encoder", 7) == 0) return tag->value != nullptr ? tag->value : "";
    }
    return {};
}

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

NrResult loadVideoStreamHeader(nr_file* file, DemuxerSlot* demuxer, AVStream* stream, NrFileHeader* header) {
    AVFormatContext* container = demuxer->ctx;
    AVCodecParameters* parameters = stream->codecpar;
    if (parameters->codec_type != AVMEDIA_TYPE_VIDEO)
        return nrUnknownError("Failed condition stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO");
    header->firstTimestamp = 0;
    const ContainerTraits& traits = file->container;
    header->proresTagMissing = (traits.matroskaLengthRules && parameters->codec_id == AV_CODEC_ID_PRORES &&
                                parameters->codec_tag == 0) ? 1 : 0;

    std::int64_t rateNum = 1, rateDen = 1, duration = 0, firstMicros = 0;
    std::int64_t frameCount = 1;
    const bool still = (stream->disposition & (AV_DISPOSITION_ATTACHED_PIC | AV_DISPOSITION_STILL_IMAGE)) != 0 ||
                       isAvifStream(traits, container, stream);
    if (!still) {
        PictureGrid grid;
        if (traits.editListOffset) grid = pictureGridOf(file, stream);
        if (!pickFrameRate(file, stream, grid, rateNum, rateDen))
            return nrUnknownError(std::string(kUnexpectedIssueTitle),
                                  "Failed to get a representable positive frame rate for file {}",
                                  stripExtendedPathPrefix(file->path));
        VideoStreamLength length;
        NrResult measured = measureVideoStreamLength(file, *demuxer, stream, rateNum, rateDen, length);
        if (!measured.ok()) return measured;
        duration = length.durationMicros;
        firstMicros = length.startMicros;
        frameCount = length.frameCount;
        header->firstTimestamp = length.firstTimestamp;
    }

    const AVDictionaryEntry* timecode = av_dict_get(stream->metadata, "timecode", nullptr, AV_DICT_IGNORE_SUFFIX);
    if (timecode == nullptr) timecode = av_dict_get(container->metadata, "timecode", nullptr, AV_DICT_IGNORE_SUFFIX);
    header->timecode = timecode != nullptr ? timecode->value : "";
    // The description reads the stream's tags from the header, never from the stream, which a
    // reopen of the demuxer on a reading thread frees.
    header->encoderTag = encoderTagOf(stream);
    const AVDictionaryEntry* alphaMode = av_dict_get(stream->metadata, "alpha_mode", nullptr, 0);
    header->alphaModeTagged = alphaMode != nullptr && alphaMode->value != nullptr && std::strcmp(alphaMode->value, "1") == 0;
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
    return NrResult();
}
