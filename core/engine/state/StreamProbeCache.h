#pragma once
// The results of the bounded probes that correct a stream's length, kept per stream so that a
// probe reads the file once however many times the stream is described.
#include <cstdint>
#include <map>
#include <utility>

enum class StreamProbe : std::uint8_t {
    firstDecodableTime,    // an MPEG H.264 stream's first decodable frame
    lastPacketEnd,         // an MPEG transport stream's end read from its last packets
    matroskaLastCluster,   // a Matroska stream's end read from its last cluster
    presentedEnd,          // the end of the last picture an MP4 edit list presents
    fieldPictureRate,      // the picture rate of H.264 carried one field per packet (FieldPictures.h)
    pictureGridStart,      // where a stream's first picture belongs on its pictures' time grid
    pictureGridPeriod,     // the steady spacing of a stream's first pictures
    heldPicturesEnd,       // the end of the pictures a file holds, read from its last packets
};

class StreamProbeCache {
public:
    // The probe's remembered value for the stream, or what `compute` returns, remembered.
    template <typename Compute>
    std::int64_t remember(StreamProbe probe, std::int32_t streamIndex, Compute&& compute) {
        const Key key{probe, streamIndex};
        auto found = values_.find(key);
        if (found != values_.end()) return found->second;
        const std::int64_t value = compute();
        values_.emplace(key, value);
        return value;
    }

private:
    using Key = std::pair<StreamProbe, std::int32_t>;
    std::map<Key, std::int64_t> values_;
};
