/*
 * Opens a media file in stages, describes its streams and closes it again. The first stage creates
 * the file object and a header demuxer, the second probes and describes the streams into a list,
 * and the third opens one video and one audio stream for decoding. The header demuxer passes to
 * the first stream opened; a second stream gets its own demuxer on the same path. Descriptions are
 * kept in the file object by container stream index, so that opening a stream can reuse them. A
 * stage that fails leaves the object with the caller, and closing it releases whatever was opened
 * until then.
 */
#include "engine/open/MediaFile.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <new>
#include <optional>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
}

#include "engine/seek/FrameDecodeDriver.h"
#include "engine/audio/AudioStreamHeader.h"
#include "engine/decode/DecodeLoop.h"
#include "engine/decode/DecoderDrain.h"
#include "engine/demux/DemuxPrimitives.h"
#include "engine/open/FirstDecodedTimestamp.h"
#include "engine/file/Mp4ExternalMedia.h"
#include "engine/open/UnfinishedRecordingOpen.h"
#include "foundation/PixelFormatMapping.h"
#include "engine/seek/VideoMove.h"
#include "engine/seek/SeekPlanner.h"
#include "engine/seek/SeekMemory.h"
#include "engine/decode/StreamComponentOpening.h"
#include "engine/decode/DecoderThreadCount.h"
#include "engine/timing/JoinedRecordingScan.h"
#include "engine/timing/StreamHeadPass.h"
#include "engine/timing/Timestamps.h"
#include "engine/decode/VideoDecoderClose.h"
#include "engine/open/VideoStreamHeader.h"
#include "foundation/FfmpegLogCapture.h"
#include "foundation/GpuDecodeStatus.h"
#include "foundation/EnvSwitches.h"
#include "foundation/Logger.h"
#include "gpu/GpuDecodeMode.h"
#include "gpu/GpuRecommendation.h"
#include "engine/audio/AudioStreamsOption.h"
#include "engine/demux/OneStreamRead.h"
#include "engine/state/FileAtRest.h"
#include "engine/state/WrittenEndRecord.h"
#include "engine/state/SeekingTableSwitch.h"
#include "engine/state/NrFileRole.h"
#include "engine/reference/ReferenceSessionRegistry.h"

namespace {

// The header slot comes first because it holds the demuxer until takeDemuxer hands it to a stream;
// after that the video or the audio slot has one. Null when no slot holds a context, which both
// description functions below check for.
const DemuxerSlot* firstDemuxer(const nr_file* file) {
    if (file->header_format_ctx.ctx != nullptr) return &file->header_format_ctx;
    if (file->vid_format_ctx.ctx != nullptr) return &file->vid_format_ctx;
    if (file->aud_format_ctx.ctx != nullptr) return &file->aud_format_ctx;
    return nullptr;
}

// Appends without clearing, so a position in the list equals the container's stream index only
// when the list was empty before. findMediaStreamHeaders therefore clears it before collecting a
// second time.
void collectCodecIds(const AVFormatContext* context, NrFileStreamList* list) {
    for (unsigned i = 0; i < context->nb_streams; ++i) list->codecIds.push_back(context->streams[i]->codecpar->codec_id);
}

// Settles which of the described sound streams are used. The proxy option comes before
// audio_streams, which is not looked at when both are set; with neither, the list stays as
// described.
NrResult selectAudioStreams(nr_file* file, NrFileStreamList* list) {
    NrResult result;
    const NrOpenOptions& options = file->options;
    if (options.proxy_compatibility) {
        std::int64_t channels = 0;
        for (const NrFileHeader& header : list->audioHeaders) channels += header.channels;
        // Up to two channels in total need no choice. Beyond that the first stream is taken, or
        // the first two when both are mono: eight mono tracks give 8 channels and the selection
        // {0, 1}, while a single stream of 6 channels gives {0}.
        if (channels <= 2) return result;
        std::vector<std::int32_t> selection{0};
        if (list->audioHeaders.size() >= 2 && list->audioHeaders[0].channels == 1 && list->audioHeaders[1].channels == 1)
            selection = {0, 1};
        return validateAudioStreamsOption(list->audioHeaders, selection, file->path);
    }
    if (options.audio_streams) return validateAudioStreamsOption(list->audioHeaders, *options.audio_streams, file->path);
    return result;
}

// Needs options.video_streams to be set, as it is read here without a check. Its numbers are
// positions in list->videoHeaders, not container stream indexes, and the result follows their
// order: {2, 0} puts the third described stream first and the first one second.
NrResult selectVideoStreams(nr_file* file, NrFileStreamList* list) {
    const std::vector<std::int32_t>& selection = *file->options.video_streams;
    std::vector<NrFileHeader> selected;
    for (std::int32_t index : selection) {
        if (index < 0 || static_cast<std::size_t>(index) >= list->videoHeaders.size())
            return nrResultMessage(nrError,
                                   fmt::format("Unable to find video stream {} in file {}", index,
                                               stripExtendedPathPrefix(file->path)),
                                   streamSelectionDetails("video", list->videoHeaders.size()));
        // Copied rather than moved, so that a position named twice gives two full headers. The
        // list itself is replaced after the loop, so a bad position leaves it as it was.
        selected.push_back(list->videoHeaders[static_cast<std::size_t>(index)]);
    }
    list->videoHeaders = std::move(selected);
    return NrResult();
}

// Releases the sound decoder with its queued packets, sample buffer and resampler. It also runs
// for files whose sound was never opened: the decoder is tested for null, and swr_free accepts a
// null context.
void releaseAudioState(AudioStreamState& audio) {
    clearPacketList(audio.packet_queue);
    if (audio.codec_ctx != nullptr) {
        // The decoder is drained and flushed while its context still exists; avcodec_free_context
        // then also sets the pointer to null.
        drainDecoderBeforeClose(audio.codec_ctx);
        avcodec_flush_buffers(audio.codec_ctx);
        avcodec_free_context(&audio.codec_ctx);
    }
    freeAudioSampleBuffer(audio.sample_buffer);
    swr_free(&audio.swr_ctx);
    av_channel_layout_uninit(&audio.swr_in_layout);
}

// Gives the slot a demuxer: the header's when it still holds one, else a new context on the path.
NrResult takeDemuxer(nr_file* file, DemuxerSlot& slot, bool probe) {
    // A slot that already has a demuxer keeps it, and a repeated call merely sets the slot back to
    // reading.
    if (slot.ctx == nullptr) {
        if (file->header_format_ctx.ctx != nullptr) {
            // `probe` plays no part on this path: the context brings along whatever the header
            // stage has already learned about its streams.
            handOverDemuxerSlot(file->header_format_ctx, slot);
        } else {
            const int rc = file->heldFile.openInput(slot.ctx, file->path);
            if (rc < 0) return fileOpenFailure(file->path, rc);
            // The traits were worked out from the header demuxer and belong to the file object, so
            // a second context on the same path points to them instead of working them out again.
            slot.container = &file->container;
            // A failed probe is not reported here. The caller checks the stream's index and type
            // on whatever the context holds afterwards.
            if (probe) avformat_find_stream_info(slot.ctx, nullptr);
        }
    }
    slot.read_state = demuxerReading;
    return NrResult();
}

// Lists the output formats that fit the stream's pixel format, sorted by their numbers, and sets
// the alpha flag. It runs after the decoder is opened, because the decoder's context is asked when
// the container's parameters name no pixel format.
void fillOutputFormats(nr_file* file) {
    NrFileHeader& header = file->header;
    const VideoDecoderState& state = file->nr_video_stream;
    const AVCodecParameters* parameters = state.handles.stream->codecpar;
    header.outputFormats.clear();
    // With no hardware mode requested, VP8 and VP9 offer both formats below. The second has alpha,
    // so hasAlpha becomes 1, and as the list is then not empty, the general case is skipped and
    // pixelFormatName keeps the value it had.
    if (requestedHwaccelMode().empty() &&
        (parameters->codec_id == AV_CODEC_ID_VP8 || parameters->codec_id == AV_CODEC_ID_VP9)) {
        // libvpx decodes alpha, which the container may not announce.
        for (AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVA420P}) {
            const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
            if (descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA)) header.hasAlpha = 1;
            header.outputFormats.push_back(static_cast<std::int32_t>(naturalOutputPixelFormat(format)));
        }
    }
    if (header.outputFormats.empty()) {
        int format = parameters->format;
        const AVCodecContext* context = state.handles.codecContext;
        // With hardware decoding, pix_fmt can name a hardware surface, while sw_pix_fmt names the
        // layout of the pixels inside it. The latter is therefore preferred, and pix_fmt serves
        // when it is unset (negative).
        if (format < 0 && context != nullptr) format = context->sw_pix_fmt >= 0 ? context->sw_pix_fmt : context->pix_fmt;
        if (format < 0) {
            // Neither the container nor the decoder knows the format: the output list stays empty
            // and alpha is announced. In the recommended GPU mode with hardware decoding active,
            // that empty list makes keepRecommendedGpuOutputs refuse the stream.
            header.pixelFormatName = "unknown";
            header.hasAlpha = 1;
        } else {
            const AVPixelFormat pixelFormat = static_cast<AVPixelFormat>(format);
            header.outputFormats.push_back(static_cast<std::int32_t>(naturalOutputPixelFormat(pixelFormat)));
            const char* name = av_get_pix_fmt_name(pixelFormat);
            header.pixelFormatName = name != nullptr ? name : "unknown";
            const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(pixelFormat);
            header.hasAlpha = descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) ? 1 : 0;
        }
    }
    std::sort(header.outputFormats.begin(), header.outputFormats.end());
}

// In the recommended GPU decode mode a hardware decoder offers only its lossless output format.
NrResult keepRecommendedGpuOutputs(nr_file* file) {
    const VideoDecoderState& state = file->nr_video_stream;
    // Other modes, and a stream that fell to software decoding, keep the full list from
    // fillOutputFormats, which must have run before this.
    if (effectiveGpuDecodeMode(file->options) != gpuDecodeModeRecommended || !state.hardware.decodeActive)
        return NrResult();
    const char* backend = av_hwdevice_get_type_name(static_cast<AVHWDeviceType>(state.hardware.deviceType));
    const GpuRecommendationStreamInfo info =
        makeGpuRecommendationStreamInfo(state.handles.stream->codecpar, backend != nullptr ? backend : "");
    const bool admitted = evaluateBetaGpuRecommendation(info).admitted;
    std::vector<std::int32_t>& formats = file->header.outputFormats;
    // Admission is decided for the stream as a whole: when it is refused, the test holds for each
    // format and the list is emptied. Otherwise the formats that are natural GPU outputs for this
    // stream stay.
    formats.erase(std::remove_if(formats.begin(), formats.end(),
                                 [&](std::int32_t format) {
                                     return !admitted || !isNaturalGpuOutput(info, static_cast<ZelPixelFormat>(format));
                                 }),
                  formats.end());
    // An empty list fails the opening of the video stream rather than leaving the host without a
    // format to ask for.
    if (formats.empty()) return nrUnknownError(file, "Recommended GPU decoder has no verified Adobe output format");
    return NrResult();
}

// The stream header's probes (the tail scans) seek the demuxer, here or on the header demuxer it
// was handed over from, and leave it at a start of their own: decoding begins with a move to the
// video's start. When that move fails, the decoder, which has read nothing yet, stays as it is.
void startDecodingAfterProbes(nr_file* file) {
    // No seek was counted on this demuxer, so it has not been moved and the move to the start,
    // which may cost a reopening, is spared.
    if (file->vid_format_ctx.seek_count == 0) return;
    NrResult moved = seekToVideoStart(file);
    if (!moved.ok())
        ZEL_LOG_DEBUG("nr_file#{} could not move the video decoder to the start after the header probes: {}", file->id,
                      moved.details);
}

// The size of a stream whose parameters give none comes from its first decoded frame.
NrResult resolveSizeFromFirstFrame(nr_file* file) {
    VideoDecoderState& state = file->nr_video_stream;
    std::int64_t frameTimestamp = AV_NOPTS_VALUE;
    const std::int64_t noFastStep[2] = {0, 0};
    // Decodes one real frame, so the decoder must be open and at the start of the video. The frame
    // lands in the active slot, from which the size is read.
    NrResult decoded = readNextFrame(file, AV_NOPTS_VALUE, &frameTimestamp, noFastStep, nullptr);
    if (!decoded.ok()) return decoded;
    const AVFrame* frame = state.handles.slots[state.handles.activeSlot].frame;
    if (frame == nullptr || frame->buf[0] == nullptr)
        return nrUnknownError(file, "Decoded first frame is unavailable while resolving dimensions");
    // The size is copied before the move back to the start, so it does not depend on the frame
    // outliving that move.
    file->header.width = frame->width;
    file->header.height = frame->height;
    // Unlike the move after the header probes, this one must succeed: the decoder has taken in
    // packets and given out the first picture, so reading on from here would begin after it.
    NrResult toStart = seekToVideoStart(file);
    if (!toStart.ok()) {
        ZEL_LOG_FN(zlog::error, "openVideoStream", "Failed to seek to video start.");
        return toStart;
    }
    return NrResult();
}

// The picture the file's sound is placed against: the video stream the host is shown first, when
// it moves (a still or a cover picture leaves the sound where it starts). Its facts are copied:
// the sound reads them without the decode lock, under which the stream may be freed.
void choosePicture(nr_file* file, const NrFileHeader& video, const AVStream* stream) {
    // A picture counts as moving with at least two frames and a valid frame rate. A cover picture
    // with one frame fails the first test, and a rate of 0/1 fails the second.
    const bool moving = video.frameCount > 1 && video.frameRateNum > 0 && video.frameRateDen > 0;
    // Reset before the test, because this runs for the first described stream and again for the
    // one that is opened: a still opened second must not leave the earlier choice standing.
    file->picture = SoundPicture{};
    if (!moving || stream == nullptr || file->options.sound_without_picture) return;
    file->picture.stream = video.videoStream;
    file->picture.firstTimestamp = video.firstTimestamp;
    // The start time is copied as it stands and can be AV_NOPTS_VALUE when the container gives
    // none.
    file->picture.startTime = stream->start_time;
    file->picture.timeBase = stream->time_base;
}

// The header of the video stream being opened: the one the stream headers described, else the
// stream described now. A described header also has its joined timeline attached to the demuxer,
// as a description does.
NrResult takeVideoStreamHeader(nr_file* file, AVStream* stream) {
    const auto described = file->describedStreams.find(stream->index);
    // The stored description replaces the whole header, so it is used while the header holds
    // neither picture nor sound. Once one of them is there, the stream is described into the
    // existing header instead.
    if (described == file->describedStreams.end() || !described->second.hasVideo || file->header.hasVideo ||
        file->header.hasAudio)
        return loadVideoStreamHeader(file, &file->vid_format_ctx, stream, &file->header);
    file->header = described->second;
    // Loading a description does this as part of its work; reusing one skips that work, and the
    // slot's demuxer may be a different context from the one described.
    findJoinedRecordings(file, file->vid_format_ctx);
    return NrResult();
}

// The same for the audio stream being opened: the audio part of the header.
NrResult takeAudioStreamHeader(nr_file* file, AVStream* stream) {
    const auto described = file->describedStreams.find(stream->index);
    // A header that already holds a picture is no obstacle here, unlike for video: the copy below
    // takes over the audio part and leaves the picture's fields in place.
    if (described == file->describedStreams.end() || !described->second.hasAudio || file->header.hasAudio)
        return loadAudioStreamHeader(file, file->aud_format_ctx, stream, &file->header);
    copyAudioStreamHeader(described->second, &file->header);
    findJoinedRecordings(file, file->aud_format_ctx);
    return NrResult();
}

}  // namespace

// Opens the decoder for one video stream and completes file->header for it. The order matters: the
// demuxer comes first, then the decoder, then the header, and only then the steps that decode a
// frame or read the decoder's formats. A failure returns at once and leaves what was opened to
// CloseMediaFile.
NrResult openVideoStream(nr_file* file, std::int32_t streamIndex) {
    // No probe is asked for when the path has to be opened anew; the header stage has normally
    // described the stream already.
    NrResult taken = takeDemuxer(file, file->vid_format_ctx, false);
    if (!taken.ok()) return taken;
    AVFormatContext* container = file->vid_format_ctx.ctx;
    // The negative test comes first, as the cast to unsigned would turn -1 into a huge index.
    if (streamIndex < 0 || static_cast<unsigned>(streamIndex) >= container->nb_streams ||
        container->streams[streamIndex]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
        return nrUnknownError(file, "Tried to open invalid video stream");
    }
    // The decoder's demuxer reads the pictures alone (the sound has a demuxer of its own).
    readOnlyStream(container, streamIndex);
    // A file object holds one video decoder. A second opening is refused instead of overwriting
    // the context, which would lose the first.
    if (file->nr_video_stream.handles.codecContext != nullptr)
        return nrUnknownError(file, "Failed condition nr_video_stream.codecContext == nullptr");
    NrResult opened = openStreamComponent(file, container, streamIndex, chooseDecoderThreadCount);
    if (!opened.ok()) {
        return nrResultMessage(nrError,
                               fmt::format("Failed to open video stream {} for file {}", streamIndex,
                                           stripExtendedPathPrefix(file->path)),
                               unsupportedFileAdvice);
    }
    NrResult loaded = takeVideoStreamHeader(file, container->streams[streamIndex]);
    if (!loaded.ok()) return loaded;
    // The move to the start may replace the demuxer (a file without a seekable index is read anew
    // from its first packet): the container and stream are taken from the slot after it.
    startDecodingAfterProbes(file);
    VideoDecoderState& state = file->nr_video_stream;
    container = file->vid_format_ctx.ctx;
    const AVStream* stream = state.handles.stream;
    // Seek groups remembered for this file are attached under a key of path, stream and a suffix
    // such as "matroska,webm:1/1000:0": demuxer name, time base and start time. A different timing
    // thus gives a different key. CloseMediaFile stores the groups under the same key.
    if (seekingTableEnabledFor(file->options)) {
        const std::string suffix = fmt::format("{}:{}/{}:{}", container->iformat ? container->iformat->name : "",
                                               stream->time_base.num, stream->time_base.den, stream->start_time);
        state.seekMemoryKey = seekMemory().attach(file->path, streamIndex, suffix, state.seekingTable.groups);
    }
    fillOutputFormats(file);
    NrResult kept = keepRecommendedGpuOutputs(file);
    if (!kept.ok()) return kept;
    // Runs after the output formats are settled, so a stream refused by the GPU rules does not
    // cost a decoded frame first.
    if (file->header.width <= 0 || file->header.height <= 0) {
        NrResult resolved = resolveSizeFromFirstFrame(file);
        if (!resolved.ok()) return resolved;
    }
    // This can shorten the header's frame count and duration, so the header is copied out and the
    // picture chosen after openVideoStream returns. It returns with the decoder moved back to the
    // start whenever it has decoded a frame.
    NrResult learned = learnFirstDecodedTimestamp(file);
    if (!learned.ok()) return learned;
    return NrResult();
}

namespace {

// Opens up to one video and one audio stream by container index, -1 meaning none. Video goes
// first: its description may replace the whole header, and the sound is later placed against the
// chosen picture.
NrResult openMediaStreams(nr_file* file, NrFileHeader* header, std::int32_t audioStream, std::int32_t videoStream) {
    ZEL_LOG_FN(zlog::debug, "OpenMediaStreams", "TRACE ZELKOR CORE {}(nr_file{}, &header{}, {}, {});",
               "OpenMediaStreams", file->id, file->id, audioStream, videoStream);
    const AVFormatContext* headerContext = file->header_format_ctx.ctx;
    // Counted before any stream is opened, since takeDemuxer hands the header context on. Without
    // a header demuxer the count is 0 and any index other than -1 is refused.
    const int streamCount = headerContext != nullptr ? static_cast<int>(headerContext->nb_streams) : 0;
    if (videoStream != -1) {
        if (videoStream < 0 || videoStream >= streamCount)
            return nrUnknownError("Failed condition video_stream >= 0 && video_stream < nbStreams");
        NrResult opened = openVideoStream(file, videoStream);
        if (!opened.ok()) return opened;
        // The picture must be chosen before the audio branch, where placeSoundOnPicture runs. The
        // header now describes the stream really opened, which need not be the one chosen while
        // describing the file.
        choosePicture(file, file->header, file->nr_video_stream.handles.stream);
    }
    if (audioStream != -1) {
        if (audioStream < 0 || audioStream >= streamCount)
            return nrUnknownError("Failed condition audio_stream >= 0 && audio_stream < nbStreams");
        // With sound alone this takes the header demuxer. After a video stream has taken it, a new
        // context is opened and probed, as its streams have not been examined yet.
        NrResult taken = takeDemuxer(file, file->aud_format_ctx, true);
        if (!taken.ok()) return taken;
        AVFormatContext* context = file->aud_format_ctx.ctx;
        // The index was checked against the header demuxer, but this context may have been opened
        // separately and hold fewer streams, so it is checked again before use.
        if (context->streams == nullptr || audioStream >= static_cast<int>(context->nb_streams))
            return nrUnknownError("Failed condition nr_file.aud_format_ctx.ctx->streams");
        AVStream* stream = context->streams[audioStream];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            return nrUnknownError("Failed condition audio_stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO");
        NrResult opened;
        // A sound decoder that is already open is kept, and `opened` then stays at its default
        // success. No thread chooser is passed for sound.
        if (file->nr_audio_stream.codec_ctx == nullptr)
            opened = openStreamComponent(file, context, audioStream, nullptr);
        if (!opened.ok()) {
            return nrResultMessage(nrError,
                                   fmt::format("Failed to open audio stream {} for file {}", audioStream,
                                               stripExtendedPathPrefix(file->path)),
                                   unsupportedFileAdvice);
        }
        NrResult loaded = takeAudioStreamHeader(file, stream);
        if (!loaded.ok()) return loaded;
        // Needs both the audio part of the header, filled just above, and the picture chosen
        // earlier. When no video is opened here, a picture chosen by the header stage still
        // counts.
        placeSoundOnPicture(file, &file->header);
    }
    if (audioStream == -1 && videoStream == -1) {
        return nrResultMessage(nrError,
                               fmt::format("Could not find valid audio or video streams for file {}",
                                           stripExtendedPathPrefix(file->path)),
                               unsupportedFileAdvice);
    }
    // The options are applied to the caller's copy, so file->header keeps the file's own size,
    // rate and duration. A null `header` opens the streams without giving a description back.
    if (header != nullptr) {
        *header = file->header;
        NrResult applied = applyOpenOptionsToHeader(file, *header);
        if (!applied.ok()) return applied;
    }
    return NrResult();
}

// A QuickTime reference movie whose pictures lie in another file: refused with where they are.
NrResult pictureFileOfReferenceMovie(nr_file* file) {
    std::optional<std::string> target;
    {
        // The inner block ends the use of the held bytes before the answer is put together.
        HeldBytes held(file->heldFile);
        // Bytes that cannot be opened here are no ground for refusal: the file is treated as an
        // ordinary movie and the opening goes on.
        if (held.open(file->path) < 0) return NrResult();
        target = externalPictureFile(held.get());
    }
    if (!target) return NrResult();
    const char* shown = stripExtendedPathPrefix(file->path);
    return nrResultMessage(nrError, fmt::format("Failed to open file {}", shown),
                           fmt::format("{} is a reference movie: its pictures are not in it but in another file, "
                                       "{}, which it only names. Import that file instead, or save a "
                                       "self-contained copy of the movie from the program that made it.",
                                       shown, *target));
}

}  // namespace

NrResult OpenMediaStreams(nr_file* file, NrFileHeader* header, std::int32_t audioStream, std::int32_t videoStream) {
    if (file == nullptr) return nrUnknownError("Failed OpenMediaStreams");
    // The argument is evaluated first, so the whole opening has run, with success or failure,
    // before unfinishedRecordingOr sees the file and the result.
    return unfinishedRecordingOr(file, openMediaStreams(file, header, audioStream, videoStream));
}

// A recording indexed when opened that has written its header but no whole picture yet: it has a
// video stream (not a cover picture) whose first sample its index lacks, or whose first picture the
// stream probe could not decode with a decoder at hand (its pixel format unknown), and it is not at
// rest.
bool recordingWithoutPictureYet(const nr_file* file, const AVFormatContext* context) {
    if (!file->container.is(ContainerKind::mp4)) return false;
    bool video = false;
    // One video stream with a usable first picture settles the matter with false. The answer is
    // true when there is at least one such stream and none of them has a picture, so a file of
    // sound alone gives false.
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        // An unknown pixel format is a sign of a missing picture only when a decoder exists that
        // could have told it. Without one, the format would stay unknown in a complete file too.
        const bool decodable = avcodec_find_decoder(stream->codecpar->codec_id) != nullptr;
        if (!indexLacksStreamStart(file->header_format_ctx.writtenEnd, *file, stream) &&
            (stream->codecpar->format != AV_PIX_FMT_NONE || !decodable))
            return false;
        video = true;
    }
    // The rest check comes last: a finished file in the same state is not a recording to wait for,
    // and goes on to be described as it is.
    return video && file->heldFile.held() && !fileAtRest(*file);
}

namespace {

// A picture stream (not a cover picture) that holds no packet: the head pass read the file to its
// end and met none of it (a WebM cut, or not yet written, within its first picture).
bool pictureStreamWithoutPacket(nr_file* file, const AVStream* stream) {
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
        return false;
    const StreamHead* head = streamHeadOf(file, stream);
    // All three conditions are needed. Without a head nothing is known, and an empty packet list
    // from a pass that stopped before the file's end would merely mean that the stream's first
    // packet lies further on.
    return head != nullptr && head->readToEnd && head->packets.empty();
}

NrResult recordingWithoutPictureYetResult(const nr_file* file) {
    const char* shown = stripExtendedPathPrefix(file->path);
    return nrResultMessage(nrError, fmt::format("Failed to open file {}", shown),
                           fmt::format("{} is a recording that holds no picture yet. Import it again once its "
                                       "recorder has written its first pictures.",
                                       shown));
}

}  // namespace

bool audioModeDisabled(const NrOpenOptions& options) {
    // An option that is not set leaves the sound on.
    if (!options.audio_mode) return false;
    std::string mode = *options.audio_mode;
    // The value is compared without regard to case, so "Disabled" and "DISABLED" both match. The
    // cast to unsigned char is required, since tolower is undefined for negative values, which a
    // plain char can hold.
    for (char& c : mode) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return mode == "disabled";
}

// Creates the file object and opens its header demuxer, without probing the streams yet. Out of
// memory sets *file to null; after any later failure *file still points to the object, which the
// caller must release with CloseMediaFile.
NrResult OpenMediaFileHeaders(nr_file** file, NrFileStreamList* list, const char* path, NrOpenOptions options) {
    nr_file* object = new (std::nothrow) nr_file(options);
    if (object == nullptr) {
        ZEL_LOG_FN(zlog::error, "CreatenrInstance", "Failed to allocate memory");
        *file = nullptr;
        return NrResult(nrOutOfMemory);
    }
    *file = object;
    // A null path becomes an empty one, so the logging and the messages below have a string to
    // work with.
    object->path = path != nullptr ? path : "";
    ZEL_LOG_FN(zlog::debug, "OpenMediaFileHeaders", "TRACE ZELKOR CORE {}(&nr_file{}, &file_header{}, \"{}\");",
               "OpenMediaFileHeaders", object->id, object->id, stripExtendedPathPrefix(object->path));
    // The file is held before FFmpeg reads the path: a named pipe or a device is refused at once.
    NrResult held = object->heldFile.hold(object->path);
    if (!held.ok()) return held;
    // An empty file has nothing a demuxer could recognise: say so rather than FFmpeg's "invalid argument".
    if (object->heldFile.mark().identity.size == 0) return emptyFileResult(object->path);
    // Two ways of opening are tried in turn, the second being given the first one's error code. If
    // both fail, the last code makes the message, and the result passes through
    // unfinishedRecordingOr as in the other stages.
    int opened = object->heldFile.openFirstInput(object->header_format_ctx.ctx, object->path);
    if (opened < 0) opened = object->heldFile.openWholeMp4Boxes(object->header_format_ctx.ctx, object->path, opened);
    if (opened < 0) return unfinishedRecordingOr(object, fileOpenFailure(object->path, opened));
    NrResult confirmed = object->heldFile.confirmOpenedAs(object->path, object->header_format_ctx.ctx->iformat);
    if (!confirmed.ok()) return confirmed;
    // The traits need an opened demuxer, and both the reference movie test below and later
    // contexts on this path rely on them. The slot points into the object, so the two live equally
    // long.
    object->container = containerTraitsOf(object->header_format_ctx.ctx);
    object->header_format_ctx.container = &object->container;
    if (object->container.editListOffset) {
        NrResult reference = pictureFileOfReferenceMovie(object);
        if (!reference.ok()) {
            // Refused as a file that cannot be opened: nothing of it stays open.
            closeDemuxerSlot(object->header_format_ctx);
            return reference;
        }
    }
    // The list is optional here. These are the streams known from the header alone;
    // findMediaStreamHeaders replaces the list after probing.
    if (list != nullptr) collectCodecIds(object->header_format_ctx.ctx, list);
    return NrResult();
}

namespace {

namespace {

// A finished file's sound stream that holds no sound (a track never fed) beside pictures is left
// out: the file is described by what it holds. A file of sound alone keeps its empty stream.
void leaveOutEmptySoundBesidePictures(nr_file* file, NrFileStreamList* list) {
    // Runs after all streams are described, since it must know whether there are pictures. In a
    // file still being written an empty sound stream may yet be filled, so nothing is left out
    // there.
    if (list->videoHeaders.empty() || !fileAtRest(*file)) return;
    auto& sounds = list->audioHeaders;
    // The loop head does not advance the iterator: a kept header moves it on, while erase returns
    // the next position. Stepping after an erase would skip a header.
    for (auto it = sounds.begin(); it != sounds.end();) {
        if (it->audioDurationMicros != 0) {
            ++it;
            continue;
        }
        ZEL_LOG_INFO("[FILE] nr_file#{} action=stream_left_out stream={} reason=\"no sound\" file=\"{}\"", file->id,
                     it->audioStream, file->path);
        // The stored description goes as well, so that the two collections agree. The log line and
        // this call read the header before it is erased.
        file->describedStreams.erase(it->audioStream);
        it = sounds.erase(it);
    }
}

}  // namespace

// Probes the file and turns its streams into headers, then applies the caller's selections.
// Streams without content are dropped before the selections are made, so a selection works on the
// headers that remain.
NrResult findMediaStreamHeaders(nr_file* file, NrFileStreamList* list) {
    const bool skipAudio = audioModeDisabled(file->options);
    AVFormatContext* context = file->header_format_ctx.ctx;
    // Reads packets to fill in what the container's header does not tell, and may add streams
    // found on the way, as in transport streams. The stream count is therefore read after it.
    if (avformat_find_stream_info(context, nullptr) < 0) {
        return nrResultMessage(nrError,
                               fmt::format("Failed to find stream information for file {}",
                                           stripExtendedPathPrefix(file->path)),
                               unsupportedFileAdvice);
    }
    // Tested before any stream is described, because the first picture's facts that a description
    // rests on are not there yet.
    if (recordingWithoutPictureYet(file, context)) return recordingWithoutPictureYetResult(file);
    // Asked once ahead of the loop, so the picture streams in it are judged by the same answer
    // even if the settle time passes meanwhile.
    const bool atRest = fileAtRest(*file);
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream* stream = context->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && pictureStreamWithoutPacket(file, stream)) {
            // While written, its pictures are to come; at rest it holds none, and is left out as an
            // empty sound track is.
            if (!atRest) return recordingWithoutPictureYetResult(file);
            ZEL_LOG_INFO("[FILE] nr_file#{} action=stream_left_out stream={} reason=\"no picture\" file=\"{}\"",
                         file->id, i, file->path);
            continue;
        }
        if (type == AVMEDIA_TYPE_VIDEO) {
            NrFileHeader header;
            NrResult loaded = loadVideoStreamHeader(file, &file->header_format_ctx, stream, &header);
            // A later video stream that cannot be described (a broadcast programme moved to new PIDs,
            // whose pictures the probe never reached) does not refuse the file: the first is read.
            if (!loaded.ok() && !list->videoHeaders.empty()) {
                ZEL_LOG_WARN("[FILE] nr_file#{} action=stream_left_out stream={} reason=\"{}\" file=\"{}\"", file->id,
                             i, loaded.details, file->path);
                continue;
            }
            if (!loaded.ok()) return loaded;
            // Keyed by the container's stream index, which is what openVideoStream is later given.
            // The copy is made before the header is moved into the list, which would leave it
            // emptied.
            file->describedStreams[static_cast<std::int32_t>(i)] = header;
            list->videoHeaders.push_back(std::move(header));
        } else if (type == AVMEDIA_TYPE_AUDIO && !skipAudio) {
            NrFileHeader header;
            NrResult loaded = loadAudioStreamHeader(file, file->header_format_ctx, stream, &header);
            // A sound stream that cannot be described refuses the whole file, unlike a later video
            // stream, which is left out.
            if (!loaded.ok()) return loaded;
            file->describedStreams[static_cast<std::int32_t>(i)] = header;
            list->audioHeaders.push_back(std::move(header));
        }
    }
    leaveOutEmptySoundBesidePictures(file, list);
    list->container = context->iformat && context->iformat->name ? context->iformat->name : "";
    // Tile-grid images (stream groups) are refused where FFmpeg can describe them.
#if ZELKOR_HAVE_STREAM_GROUPS
    for (unsigned i = 0; i < context->nb_stream_groups; ++i) {
        if (context->stream_groups[i]->type == AV_STREAM_GROUP_PARAMS_TILE_GRID) {
            return nrResultMessage(
                nrError, fmt::format("Tiled HEIC image not supported: {}", stripExtendedPathPrefix(file->path)),
                "This image uses a tiled grid format (common in high-resolution iPhone photos). Zelkor does not yet "
                "assemble the tiles into a single image. As a workaround, please convert the image to a standard HEIC "
                "or JPEG format.");
        }
    }
#endif
    // The header stage may have collected identifiers already, and probing can have added streams
    // or settled their codecs, so the list is built afresh rather than extended.
    list->codecIds.clear();
    collectCodecIds(context, list);
    NrResult selected = selectAudioStreams(file, list);
    if (!selected.ok()) return selected;
    // An explicit selection also fixes the order of the video streams. The container's own
    // ordering applies when none is given.
    if (file->options.video_streams) {
        selected = selectVideoStreams(file, list);
        if (!selected.ok()) return selected;
    } else {
        orderVideoStreams(file->container, context, list->videoHeaders);
    }
    if (!list->videoHeaders.empty()) {
        // Done after selection and ordering, as the front of the list is the stream shown first.
        // Its videoStream field holds the container index, which can differ from its position in
        // the list.
        const NrFileHeader& first = list->videoHeaders.front();
        choosePicture(file, first, context->streams[first.videoStream]);
    }
    return NrResult();
}

}  // namespace

NrResult FindMediaStreamHeaders(nr_file* file, NrFileStreamList* list) {
    if (file == nullptr) return nrUnknownError("Failed OpenMediaStreams");
    if (file->header_format_ctx.ctx == nullptr || list == nullptr)
        return nrUnknownError(file, "Failed condition nr_file.header_format_ctx.ctx");
    return unfinishedRecordingOr(file, findMediaStreamHeaders(file, list));
}

// Writes one line on the opened file to the log, and FFmpeg's own description after it when the
// log takes such detail. It works at any stage after opening, as it uses whichever slot holds a
// demuxer.
void printFileDescription(nr_file* file) {
    if (file == nullptr) return;
    const DemuxerSlot* demuxer = firstDemuxer(file);
    if (demuxer == nullptr) {
        ZEL_LOG_WARN("[FILE] nr_file#{} role={} parent_nr_file_id={} action=opened format_context=missing file=\"{}\"",
                     file->id, nrFileRoleName(file->role), file->parent_id, file->path);
        return;
    }
    const AVFormatContext* context = demuxer->ctx;
    // FFmpeg gives the container's duration in microseconds: 2500000 becomes 2500.000 ms. An
    // unknown duration is shown as -1.000.
    const double durationMs =
        context->duration == AV_NOPTS_VALUE ? -1.0 : static_cast<double>(context->duration) * 1000.0 / 1000000;
    ZEL_LOG_INFO("[FILE] nr_file#{} role={} parent_nr_file_id={} action=opened format={} streams={} duration_ms={:.3f} "
                 "file=\"{}\"",
                 file->id, nrFileRoleName(file->role), file->parent_id,
                 context->iformat && context->iformat->name ? context->iformat->name : "unknown", context->nb_streams,
                 durationMs, file->path);
    // The description is costlier to make than the line above, so it is not built when it would be
    // thrown away.
    if (!zlog::accepts(zlog::info)) return;
    std::string description;
    // av_dump_format writes to FFmpeg's log and returns nothing, so its text is caught between the
    // begin and end calls. They must stay paired around it.
    beginFfmpegLogCapture();
    // The cast is needed because av_dump_format takes a pointer to a non-const context.
    av_dump_format(const_cast<AVFormatContext*>(context), 0, file->path.c_str(), 0);
    endFfmpegLogCapture(&description);
    ZEL_LOG_FN(zlog::info, "printFileDescription", "{}", description);
}

NrResult getFileDescription(nr_file* file, std::string* text) {
    if (file == nullptr) return nrUnknownError("failed getFileDescription: invalid file handle");
    const DemuxerSlot* demuxer = firstDemuxer(file);
    if (demuxer == nullptr) return nrUnknownError(file, "failed getFileDescription");
    ZEL_LOG_FN(zlog::debug, "getFileDescription", "TRACE ZELKOR CORE {}(nr_file{});", "getFileDescription", file->id);
    beginFfmpegLogCapture();
    av_dump_format(demuxer->ctx, 0, file->path.c_str(), 0);
    // Ends the capture begun above and puts the caught text into `text`; its result is the answer
    // to the caller.
    return endFfmpegLogCapture(text);
}

// Releases the object and all it holds, at whatever stage the opening stopped. A null pointer or
// an already closed file is ignored, and *file is null afterwards, so a second call does nothing.
void CloseMediaFile(nr_file** file) {
    if (file == nullptr || *file == nullptr) return;
    nr_file* object = *file;
    ZEL_LOG_INFO("[FILE] nr_file#{} role={} parent_nr_file_id={} action=closed file=\"{}\"", object->id,
                 nrFileRoleName(object->role), object->parent_id, object->path);
    ZEL_LOG_FN(zlog::debug, "CloseMediaFile", "TRACE ZELKOR CORE {}(&nr_file{});", "CloseMediaFile", object->id);
    if (object->options.report_gpu_decode_status) removeGpuDecodeStatus(object->id);
    // Packets still queued for either decoder are dropped before the demuxers and decoders they
    // belong with are taken down.
    clearPacketList(object->nr_audio_stream.packet_queue);
    clearPacketList(object->nr_video_stream.handles.packetQueue);
    if (object->header_format_ctx.ctx != nullptr) {
        closeDemuxerSlot(object->header_format_ctx);
    } else {
        closeDemuxerSlot(object->vid_format_ctx);
        closeDemuxerSlot(object->aud_format_ctx);
    }
    // Contexts left in the other slots (after a failed hand-over) are closed as well.
    closeDemuxerSlot(object->vid_format_ctx);
    // On the path without a header demuxer this closes the same slots a second time, so
    // closeDemuxerSlot has to accept an empty slot.
    closeDemuxerSlot(object->aud_format_ctx);
    releaseFrameConversionState(object->nr_video_stream.conversion);
    releaseReferenceDecodeSessions(*object);
    // The seek groups are stored while the video state still holds them, under the key
    // openVideoStream received. This has to stay ahead of the delete below, which destroys both.
    seekMemory().store(object->nr_video_stream.seekMemoryKey, object->nr_video_stream.seekingTable.groups);
    closeVideoDecoder(object);
    releaseAudioState(object->nr_audio_stream);
    delete object;
    *file = nullptr;
}

// Gives the other dimension when one is changed and the proportions are kept. Adding half of
// oldSize rounds to the nearest: width 1000 from 1920x1080 gives (1080000 + 960) / 1920 = 563. The
// product is formed in 64 bits. oldSize must be above 0, which both callers check.
std::int32_t scaledDimension(std::int32_t newSize, std::int32_t oldSize, std::int32_t oldOther) {
    const std::int64_t scaled =
        (static_cast<std::int64_t>(newSize) * oldOther + oldSize / 2) / static_cast<std::int64_t>(oldSize);
    // The lower bound keeps a very flat picture from vanishing: width 1 from 1920x100 gives (100 +
    // 960) / 1920 = 0, which becomes 1.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(scaled, 1, std::numeric_limits<std::int32_t>::max()));
}

// Lays the caller's open options over a header. Options that are not set leave their fields alone,
// and file->header is untouched unless it is the header passed in.
NrResult applyOpenOptionsToHeader(const nr_file* file, NrFileHeader& header) {
    const NrOpenOptions& options = file->options;
    // With both given, the size is taken as it is, even when it changes the picture's proportions.
    // With one given, the other follows from the old size.
    if (options.width && options.height) {
        header.width = *options.width;
        header.height = *options.height;
    } else if (options.width) {
        // The old width is kept before it is overwritten, since the ratio needs it. When it is
        // unknown (0 or less), the height stays as it was.
        const std::int32_t oldWidth = header.width;
        header.width = *options.width;
        if (oldWidth > 0) header.height = scaledDimension(header.width, oldWidth, header.height);
    } else if (options.height) {
        const std::int32_t oldHeight = header.height;
        header.height = *options.height;
        if (oldHeight > 0) header.width = scaledDimension(header.height, oldHeight, header.width);
    }
    if (options.alpha) header.hasAlpha = *options.alpha ? 1 : 0;
    if (options.frame_rate) {
        const std::int64_t oldNum = header.frameRateNum, oldDen = header.frameRateDen;
        header.frameRateNum = options.frame_rate->num;
        header.frameRateDen = options.frame_rate->den;
        // The frames stay the same and are played at another rate, so the duration scales by the
        // old rate over the new: 10000000 microseconds at 25/1 become 5000000 at 50/1. The old
        // rate must be read before the fields are replaced.
        header.durationMicros = av_rescale_rnd(header.durationMicros, oldNum * header.frameRateDen,
                                               oldDen * header.frameRateNum, AV_ROUND_NEAR_INF);
    }
    if (options.aspect_ratio) {
        header.aspectNum = options.aspect_ratio->num;
        header.aspectDen = options.aspect_ratio->den;
    }
    // The list of possible formats shrinks to the one asked for; whether the file offered it is
    // not checked here.
    if (options.pixel_format) header.outputFormats = {*options.pixel_format};
    if (options.sample_rate) header.sampleRate = *options.sample_rate;
    // This is an upper limit and does not add channels: 6 with a maximum of 2 gives 2, while 2
    // with a maximum of 6 stays 2.
    if (options.max_channels) header.channels = std::min(header.channels, *options.max_channels);
    if (options.color_range) {
        // The default variants set the same flag as the explicit ones. An unknown value is an
        // error, returned after the options above have already changed the header, so a failed
        // header should not be used.
        switch (*options.color_range) {
            case nrColorRangeLimitedDefault:
            case nrColorRangeLimited: header.fullRange = 0; break;
            case nrColorRangeFullDefault:
            case nrColorRangeFull: header.fullRange = 1; break;
            default: return nrUnknownError(file, "Unhandled NrColorRangeOption option");
        }
    }
    return NrResult();
}
