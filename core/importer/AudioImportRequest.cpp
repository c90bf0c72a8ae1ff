#include "importer/AudioImportRequest.h"

#include <cstring>

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include "engine/audio/AudioRead.h"
#include "engine/audio/AudioWrittenEnd.h"
#include "engine/state/WrittenEndRecord.h"
#include "foundation/Logger.h"

namespace {

constexpr const char* requestFunction = "NerithImportAudio7";

// The format the host is given: the header's output format at the header's delivered rate, which
// a sample-rate file name option may have replaced.
AudioOutputFormat deliveredFormat(const NrFileHeader& header) {
    AudioOutputFormat format = header.output;
    if (header.sampleRate > 0) format.sampleRate = header.sampleRate;
    return format;
}

std::int64_t streamLengthInSamples(const NrFileHeader& header, const AudioOutputFormat& format) {
    return av_rescale_rnd(header.audioDurationMicros, format.sampleRate, 1000000, AV_ROUND_NEAR_INF);
}

// A copy answers only while the held file is unchanged since it was made (the written-end record's
// "unchanged").
bool copyStillHolds(const ClipAudioState& state, const nr_file* file) {
    return state.cacheFileKnown && file != nullptr && fileUnchangedSince(*file, state.cacheFile);
}

bool servedByCache(const ClipAudioState& state, const nr_file* file, std::int64_t start, std::int64_t end,
                   std::uint32_t count, std::int32_t channels) {
    return state.repeatSeen == 1 && start == state.lastStart && end == state.lastEnd &&
           state.cache.planeCount == channels && state.cache.planes != nullptr && state.cache.samplesPerPlane >= count &&
           copyStillHolds(state, file);
}

void copyFromCache(const ClipAudioState& state, float** buffers, std::uint32_t count) {
    if (buffers == nullptr) return;
    for (std::int32_t c = 0; c < state.cache.planeCount; ++c) {
        if (buffers[c] != nullptr) std::memcpy(buffers[c], state.cache.planes[c], count * sizeof(float));
    }
}

// Makes the cache hold at least channels planes of count samples; false (cache empty) when the
// memory cannot be had.
bool reserveCache(AudioPlaneBuffers& cache, std::int32_t channels, std::uint32_t count) {
    if (cache.planes != nullptr && cache.planeCount >= channels && cache.samplesPerPlane >= count) return true;
    freeAudioPlaneBuffers(&cache);
    cache.planes = static_cast<float**>(av_mallocz(sizeof(float*) * static_cast<std::size_t>(channels)));
    if (cache.planes == nullptr) return false;
    cache.planeCount = channels;
    for (std::int32_t c = 0; c < channels; ++c) {
        cache.planes[c] = static_cast<float*>(av_mallocz(sizeof(float) * static_cast<std::size_t>(count)));
        if (cache.planes[c] == nullptr) {
            freeAudioPlaneBuffers(&cache);
            return false;
        }
    }
    cache.samplesPerPlane = count;
    return true;
}

// Keeps the whole delivered block: the engine's samples and the silence past the end of the
// stream that the host's buffers were cleared to, so an exact repeat hands back the same block.
bool keepCopy(ClipAudioState& state, float** buffers, std::int32_t channels, std::uint32_t count) {
    if (!reserveCache(state.cache, channels, count)) return false;
    for (std::int32_t c = 0; c < channels; ++c) {
        if (buffers != nullptr && buffers[c] != nullptr) std::memcpy(state.cache.planes[c], buffers[c], count * sizeof(float));
        else std::memset(state.cache.planes[c], 0, count * sizeof(float));
    }
    return true;
}

}  // namespace

void clearChannelBuffers(float** buffers, std::uint32_t samples, std::int32_t channels) {
    if (buffers == nullptr) return;
    for (std::int32_t c = 0; c < channels; ++c) {
        if (buffers[c] != nullptr) std::memset(buffers[c], 0, samples * sizeof(float));
    }
}

AudioImportOutcome importClipAudio(ClipAudioState& state, std::uint32_t zelkorId, nr_file* file,
                                   const NrFileHeader& header, const HostAudioRequest& request) {
    AudioImportOutcome outcome;
    if (!header.hasAudio) return outcome;
    const AudioOutputFormat format = deliveredFormat(header);
    const std::int32_t channels = format.layout.nb_channels;
    const std::int64_t total = streamLengthInSamples(header, format);

    std::lock_guard<std::mutex> lock(state.mutex);
    const std::int64_t start = request.position < 0 ? state.nextPosition : request.position;
    const std::uint32_t count = request.count;
    const std::int64_t end = start + count;
    state.nextPosition = end;
    const bool cached = servedByCache(state, file, start, end, count, channels);
    if (state.restartPending == 1 && start > 0) {
        ZEL_LOG_FN(zlog::debug, requestFunction, "Starting audio decoding from the middle {}", start);
        state.restartPending = 0;
    }
    ZEL_LOG_FN(zlog::debug, requestFunction, "ZelkorID#{} audio request range: [{}..{}], samples: {} | {} {}", zelkorId,
               start, end, count, total, cached ? "(cached)" : "");
    if (cached) {
        copyFromCache(state, request.buffers, count);
        return outcome;
    }

    // The range becomes the last decoded one only once its read succeeded: after a failed read an
    // identical repeat must be decoded again, never answered from a copy of another range.
    const bool repeat = start == state.lastStart && end == state.lastEnd;
    auto recordRange = [&] {
        if (repeat) state.repeatSeen = 1;
        state.lastStart = start;
        state.lastEnd = end;
        state.totalSamples = total;
    };
    clearChannelBuffers(request.buffers, count, channels);
    if (count == 0) {
        recordRange();
        return outcome;
    }

    AudioReadOutcome read;
    AudioChannelBuffers destination{request.buffers, static_cast<std::int64_t>(count), channels};
    const NrResult result = readNrAudioFrame(file, &read, &destination, start, count, &format);
    if (isSoundNotYetWritten(result)) {
        // The range reaches past the end of a recording still being written. Inside the described
        // length the host asks again; past it the silence stands. Either way nothing of it is kept
        // for a repeat, which is read again once the file holds more.
        if (start + read.samplesDelivered < total) outcome.answer = AudioImportAnswer::decompressionError;
        return outcome;
    }
    if (result.code != nrOk) {
        const bool skipped = result.code == nrSkipped;
        if (!skipped || !result.message.empty()) outcome.message = result;
        if (!skipped) {
            outcome.answer = AudioImportAnswer::decompressionError;
            return outcome;
        }
    }
    recordRange();
    if (state.repeatSeen != 1) return outcome;
    if (!keepCopy(state, request.buffers, channels, count)) {
        outcome.answer = AudioImportAnswer::memoryError;
        return outcome;
    }
    state.cacheFileKnown = lookAtFile(*file, state.cacheFile);
    return outcome;
}
