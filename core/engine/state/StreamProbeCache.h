#pragma once
// The results of the bounded probes that correct a stream's length, kept per stream so that a
// probe reads the file once however many times the stream is described (and however many objects
// share the file's facts, StreamFacts.h).
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

enum class StreamProbe : std::uint8_t {
    matroskaLastCluster,   // a Matroska stream's end read from its last cluster
    presentedEnd,          // the end of the last picture an MP4 edit list presents
    heldPicturesEnd,       // the end of the pictures a file holds, read from its last packets
    heldSoundEnd,          // the end of the sound a file holds, read from its last packets
    packetDurationSum,     // a raw stream's length: its packets' durations summed over the whole file
    mp3DroppedEnd,         // the end padding an MP3's encoder tag states, which the decoder drops
    decodedSoundSamples,   // a program stream's PCM sound: the samples it decodes to, counted whole
};

class StreamProbeCache {
public:
    // The probe's remembered value for the stream, or what `compute` returns, remembered. The
    // probe runs outside the lock (it may ask for another probe's value); when two ask at once,
    // the value first remembered stays.
    template <typename Compute>
    std::int64_t remember(StreamProbe probe, std::int32_t streamIndex, Compute&& compute) {
        const Key key{probe, streamIndex};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto found = values_.find(key);
            if (found != values_.end()) return found->second;
        }
        const std::int64_t value = compute();
        std::lock_guard<std::mutex> lock(mutex_);
        return values_.emplace(key, value).first->second;
    }

private:
    using Key = std::pair<StreamProbe, std::int32_t>;
    std::mutex mutex_;
    std::map<Key, std::int64_t> values_;
};
