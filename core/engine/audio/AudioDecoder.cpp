#include "engine/audio/AudioDecoder.h"

#include <memory>

extern "C" {
#include <libswresample/swresample.h>
}

#include "engine/audio/AudioResampler.h"
#include "engine/demux/DemuxPrimitives.h"
#include "engine/file/FfmpegHelpers.h"
#include "engine/audio/AudioTimeGaps.h"
#include "engine/audio/AudioWrittenEnd.h"
#include "engine/state/AudioLifetimes.h"
#include "engine/state/PacketList.h"
#include "engine/state/WrittenEndRecord.h"
#include "foundation/Logger.h"

namespace {

constexpr int maxRejectedPackets = 1000;

// The buffer holds a new block: it starts at the cursor (the first decoded position when the
// position is unknown).
void takeBlock(const nr_file* file, const AudioOutputFormat& format, const AudioSampleBuffer* buffer,
               std::int64_t* blockStart, std::int64_t* blockSamples, std::int64_t* cursor) {
    if (*cursor == AV_NOPTS_VALUE) *cursor = firstDecodedPosition(file, format);
    *blockStart = *cursor;
    *blockSamples = buffer->samples;
    *cursor = *blockStart + *blockSamples;
}

// Resamples the frame into the buffer as the next block.
NrResult deliverFrame(nr_file* file, AVFrame* frame, const AudioOutputFormat& format, AudioSampleBuffer* buffer,
                      std::int64_t* blockStart, std::int64_t* blockSamples, std::int64_t* cursor) {
    file->header.channels = frame->ch_layout.nb_channels;
    NrResult copied = audio_copy_samples_to_samples_buffer(file, frame, format, buffer);
    if (!copied.ok()) return copied;
    takeBlock(file, format, buffer, blockStart, blockSamples, cursor);
    return NrResult();
}

// The next part of the silence owed before a held frame, else the held frame itself; false when
// nothing is owed or held.
bool deliverOwed(nr_file* file, const AudioOutputFormat& format, AudioSampleBuffer* buffer, std::int64_t* blockStart,
                 std::int64_t* blockSamples, std::int64_t* cursor, NrResult* result) {
    AudioGapState& gaps = file->nr_audio_stream.gaps;
    if (gaps.silenceLeft > 0) {
        *result = takeOwedSilence(file, format, buffer);
        if (result->ok()) takeBlock(file, format, buffer, blockStart, blockSamples, cursor);
        return true;
    }
    if (!gaps.heldFrame) return false;
    std::unique_ptr<AVFrame, AVFrameDeleter> held = std::move(gaps.heldFrame);
    *result = deliverFrame(file, held.get(), format, buffer, blockStart, blockSamples, cursor);
    return true;
}

// The sound's next packet: the one read ahead (readAheadOfOpeningEnd), else the demuxer's next.
NrResult readSoundPacket(nr_file* file, AVPacket** packet) {
    if (AVPacket* ahead = popFirstPacket(file->nr_audio_stream.packet_queue)) {
        av_packet_free(packet);
        *packet = ahead;
        return NrResult();
    }
    return readNextPacket(file->aud_format_ctx, packet, file->nr_audio_stream.stream_index);
}

// The opening pass read the whole file as it was then and left the end-of-file flag set: the
// packets it buffered are handed over without the file being read again (the input reads no
// further once its flag is set), and the last of them may be cut where the file then ended. The
// packet just read is that last one when the next read gives the end of the file (or fails); a
// packet the next read gives waits in the queue.
NrResult readAheadOfOpeningEnd(nr_file* file, bool* lastOfOpening) {
    AudioStreamState& audio = file->nr_audio_stream;
    AVPacket* next = av_packet_alloc();
    if (next == nullptr) return NrResult(nrOutOfMemory);
    const NrResult read = readNextPacket(file->aud_format_ctx, &next, audio.stream_index);
    *lastOfOpening = !read.ok();
    if (read.ok() && appendPacket(audio.packet_queue, next)) return NrResult();
    av_packet_free(&next);
    return read.ok() ? NrResult(nrOutOfMemory) : NrResult();
}

// Whether the sound packet just read lies at the written end (packetAtWrittenEnd).
NrResult soundPacketAtWrittenEnd(nr_file* file, bool* atEnd) {
    const DemuxerSlot& slot = file->aud_format_ctx;
    const PacketAtEnd place = packetAtWrittenEnd(slot.writtenEnd, *file, slot.ctx);
    *atEnd = place == PacketAtEnd::atEnd;
    return place == PacketAtEnd::lastOfOpeningOnly ? readAheadOfOpeningEnd(file, atEnd) : NrResult();
}

}  // namespace

void flushAudioDecoder(nr_file* file) {
    AudioStreamState& audio = file->nr_audio_stream;
    if (audio.codec_ctx != nullptr) avcodec_flush_buffers(audio.codec_ctx);
    resetAudioSinceMove(audio);
}

NrResult audio_decode_frame(nr_file* file, AudioSampleBuffer* buffer, std::int64_t* blockStart,
                            std::int64_t* blockSamples, std::int64_t* cursor, const AudioOutputFormat& format,
                            bool* readAny) {
    AudioStreamState& audio = file->nr_audio_stream;
    if (audio.codec_ctx == nullptr) return nrUnknownError("Failed condition nr_file.nr_audio_stream.codec_ctx");
    NrResult owed;
    if (deliverOwed(file, format, buffer, blockStart, blockSamples, cursor, &owed)) return owed;

    std::unique_ptr<AVFrame, AVFrameDeleter> frame(av_frame_alloc());
    if (!frame) {
        av_log(nullptr, AV_LOG_ERROR, "Could not allocate AVFrame.\n");
        return NrResult(nrOutOfMemory);
    }
    AVPacket* rawPacket = av_packet_alloc();
    if (rawPacket == nullptr) {
        av_log(nullptr, AV_LOG_ERROR, "Could not allocate AVPacket.\n");
        return NrResult(nrOutOfMemory);
    }
    std::unique_ptr<AVPacket, AVPacketDeleter> packet(rawPacket);

    int rejected = 0;
    for (;;) {
        const int rc = avcodec_receive_frame(audio.codec_ctx, frame.get());
        if (rc == AVERROR(EAGAIN)) {
            AVPacket* current = packet.release();
            allocOrUnrefPacket(&current);
            if (current == nullptr) return NrResult(nrOutOfMemory);
            NrResult read = readSoundPacket(file, &current);
            packet.reset(current);
            // A packet read at the written end of a file still being written may be cut short where
            // the writer has got to: it ends the sound as the end of the stream does, and is not
            // decoded. Of the packets the opening pass buffered, the last is told by reading ahead.
            bool atEnd = false;
            if (read.ok()) {
                NrResult placed = soundPacketAtWrittenEnd(file, &atEnd);
                if (!placed.ok()) return placed;
            }
            const bool cutShort = read.ok() && noteAudioPacketRead(file, *packet, atEnd);
            if (read.code == nrEof || cutShort) {
                if (!cutShort) noteAudioDemuxerEnd(file);
                // The decoder may still hold frames: ask for them before the end is reported.
                const int sent = avcodec_send_packet(audio.codec_ctx, nullptr);
                if (sent < 0 && sent != AVERROR_EOF) {
                    ZEL_LOG_ERROR("Error sending audio packet for decoding with code {}", sent);
                    *cursor = AV_NOPTS_VALUE;
                    return NrResult(nrEof);
                }
                continue;
            }
            if (!read.ok()) return read;
            if (readAny != nullptr) *readAny = true;
            const int sent = avcodec_send_packet(audio.codec_ctx, packet.get());
            if (sent == AVERROR(EAGAIN))
                return nrUnknownError(file,
                                      "FFmpeg API violation: both avcodec_send_packet and avcodec_receive_frame "
                                      "returned EAGAIN");
            if (sent < 0) ZEL_LOG_ERROR("Error sending audio packet for decoding with code {}", sent);
            continue;
        }
        if (rc == AVERROR_INVALIDDATA) {
            ++rejected;
            if (rejected > maxRejectedPackets)
                return nrUnknownError(file, "Gave up after {} audio packets the decoder rejected", maxRejectedPackets);
            ZEL_LOG(rejected == 1 ? zlog::warning : zlog::debug,
                    "nr_file#{} the audio decoder rejected a packet (code {}), skipping it", file->id, rc);
            continue;
        }
        if (rc == AVERROR_EOF) {
            // The decoder is drained; what the resampler still holds is the last block, unless
            // the file is still being written: its tail waits for the sound after it.
            buffer->samples = 0;
            if (!audioEndUnfinished(file)) {
                NrResult drained = drainAudioResampler(file, format, buffer);
                if (!drained.ok()) return drained;
            }
            if (buffer->samples > 0) {
                takeBlock(file, format, buffer, blockStart, blockSamples, cursor);
                return NrResult();
            }
            *cursor = AV_NOPTS_VALUE;
            return NrResult(nrEof);
        }
        if (rc < 0) return nrUnknownError(file, "avcodec_receive_frame failed {}", rc);

        if (*cursor == AV_NOPTS_VALUE && dropPrimingOfFirstFrame(file, frame.get(), format)) {
            av_frame_unref(frame.get());
            continue;
        }
        const std::int64_t silence = placeAudioFrame(file, frame.get(), format, *cursor);
        if (silence > 0) {
            // The frame waits behind the silence that fills the gap before it.
            audio.gaps.heldFrame = std::move(frame);
            audio.gaps.silenceLeft = silence;
            deliverOwed(file, format, buffer, blockStart, blockSamples, cursor, &owed);
            return owed;
        }
        return deliverFrame(file, frame.get(), format, buffer, blockStart, blockSamples, cursor);
    }
}
