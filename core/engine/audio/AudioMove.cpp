#include "engine/audio/AudioMove.h"

#include <cstring>
#include <utility>

#include "engine/audio/AudioDecoder.h"
#include "engine/audio/AudioStreamHeader.h"
#include "engine/demux/DemuxPrimitives.h"
#include "engine/demux/DemuxerReopen.h"
#include "engine/file/PlainDecoder.h"
#include "engine/file/WrittenEnd.h"
#include "engine/state/WrittenEndRecord.h"

namespace {

// `matroska`: AAC copied from ADTS into Matroska gets its configuration when the recorder stops;
// until then the demuxer makes one up from the codec's name.
bool sameStream(const AVStream* before, const AVStream* after, bool matroska) {
    const AVCodecParameters* a = before->codecpar;
    const AVCodecParameters* b = after->codecpar;
    if (b->codec_type != AVMEDIA_TYPE_AUDIO || a->codec_id != b->codec_id || a->sample_rate != b->sample_rate ||
        a->format != b->format || av_channel_layout_compare(&a->ch_layout, &b->ch_layout) != 0 ||
        av_cmp_q(before->time_base, after->time_base) != 0)
        return false;
    if (matroska && a->codec_id == AV_CODEC_ID_AAC) return true;
    if (a->extradata_size != b->extradata_size) return false;
    return a->extradata_size == 0 || std::memcmp(a->extradata, b->extradata, a->extradata_size) == 0;
}

// AAC priming and Opus pre-skip are only trimmed from a stream read from its very start (the Ogg
// demuxer does not trim again after a seek), the AC-3 and E-AC-3 decoders keep their overlap
// state through a flush, and the DVD LPCM decoder keeps the bytes of a sample block left over from
// the last packet (one cut where a file paused or broke off), which would shift every sample after
// it; so these restart by opening the input anew. So does Vorbis in recordings joined end to end
// (chained Ogg): its decoder took the later links' headers as it read on, and a seek back to the
// first link gives it none.
bool restartsByReopening(const nr_file* file) {
    const AudioStreamState& audio = file->nr_audio_stream;
    const AVCodecID codec = audio.codec_ctx != nullptr ? audio.codec_ctx->codec_id : AV_CODEC_ID_NONE;
    if (codec == AV_CODEC_ID_VORBIS && file->timeline.joined()) return true;
    return codec == AV_CODEC_ID_AAC || codec == AV_CODEC_ID_AAC_LATM || codec == AV_CODEC_ID_OPUS ||
           codec == AV_CODEC_ID_AC3 || codec == AV_CODEC_ID_EAC3 || codec == AV_CODEC_ID_PCM_DVD;
}

// Whether the file has grown past what the audio demuxer indexed when it opened (an MP4 recording
// whose later fragments it never reads).
bool grownPastAudioIndex(const nr_file* file) { return indexBehindFile(file->aud_format_ctx.writtenEnd, *file); }

// Puts the audio demuxer before the stream's first packet: by a seek, or by opening the input
// anew when the codec restarts that way, when the input was reopened before, when the file grew
// past what the demuxer indexed, or when the seeks fail.
NrResult positionAudioDemuxerAtStart(nr_file* file, bool reopen) {
    AudioStreamState& audio = file->nr_audio_stream;
    if (!reopen && audio.input_reopened == 0 && !grownPastAudioIndex(file)) {
        // Time 0 lies before the first packet, except on an MPEG clock that wraps after the stream
        // starts: its first packets then carry negative times.
        const bool mpeg = file->container.mpegClock;
        auto before = [mpeg](std::int64_t start) {
            return mpeg && start != AV_NOPTS_VALUE ? mpegTimeBeforeFirstPacket(start) : 0;
        };
        const std::int64_t streamStart = before(audio.stream != nullptr ? audio.stream->start_time : AV_NOPTS_VALUE);
        const std::int64_t containerStart = before(file->aud_format_ctx.ctx->start_time);
        if (seekTimestamp(file, file->aud_format_ctx, streamStart, audio.stream_index).ok() ||
            seekTimestamp(file, file->aud_format_ctx, containerStart, -1).ok())
            return NrResult();
    }
    return reopenAudioInput(file);
}

}  // namespace

NrResult reopenAudioInput(nr_file* file) {
    AudioStreamState& audio = file->nr_audio_stream;
    if (audio.codec_ctx == nullptr) return nrUnknownError("Failed condition nr_file.nr_audio_stream.codec_ctx");
    DemuxerReopening reopening;
    NrResult opened = openDemuxerAnew(file, audio.stream_index, reopening);
    if (!opened.ok()) return opened;
    AVStream* stream = reopening.context->streams[audio.stream_index];
    if (audio.stream == nullptr || !sameStream(audio.stream, stream, file->container.matroskaLengthRules))
        return nrUnknownError(file, "Audio stream changed while reopening input");
    // A decoder like the one it replaces.
    const AVCodecContext* old = audio.codec_ctx;
    PlainDecoderOpening reopened = openPlainDecoder(stream, old->codec, {old->thread_count, old->thread_type});
    if (reopened.decoder == nullptr)
        return nrUnknownError(file, "Failed to reopen audio decoder (error {})", reopened.code);

    avcodec_free_context(&audio.codec_ctx);
    audio.codec_ctx = reopened.decoder.release();
    // The end the sound met outlives its input: it goes when the file grows past it or comes to rest
    // (AudioWrittenEnd.h), with the stream's last sample found there.
    const EndMet endMet = file->aud_format_ctx.writtenEnd.met;
    replaceSlotDemuxer(file->aud_format_ctx, std::move(reopening));
    file->aud_format_ctx.writtenEnd.met = endMet;
    audio.stream = stream;
    // The decode run's records start afresh with the move that follows (moveAudioToStart).
    audio.input_reopened = 1;
    placeProvisionalSoundAgain(file);
    return NrResult();
}

NrResult moveAudioToStart(nr_file* file) {
    if (file->aud_format_ctx.ctx == nullptr) return nrUnknownError("Failed condition nr_file.aud_format_ctx.ctx");
    const bool reopening = restartsByReopening(file);
    // Nothing read since the input was opened: the demuxer and the decoder are at the start. A lead
    // placed before the sound was written waits for an input that holds it; an input whose opening
    // read the file whole before it grew reads no further.
    const bool placeAgain = file->nr_audio_stream.soundLeadProvisional && grownPastAudioIndex(file);
    if (reopening && file->aud_format_ctx.at_start && !placeAgain && !demuxerStoppedShortOfFile(file->aud_format_ctx.ctx)) return NrResult();
    // A lead still waiting for the sound is placed by the first frame, which a fresh input makes
    // the stream's first.
    NrResult positioned = positionAudioDemuxerAtStart(file, reopening || file->nr_audio_stream.soundLeadProvisional);
    // The position is unknown: the next block decoded is the stream's first.
    flushAudioDecoder(file);
    return positioned;
}
