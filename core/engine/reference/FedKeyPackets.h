#pragma once
// The last key packets a reference decode sent to its decoder since it last restarted, with their
// presentation and decode times. A demuxer that finds packets by their decode time (MPEG) lands a
// seek to a frame's presentation time on whatever packet that decode time reaches, past the key
// packet the frame's clean decode starts at; the key packet's own decode time is where such a seek
// has to aim.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct AVPacket;

class FedKeyPackets {
public:
    // A key packet the decoder was sent. One without a presentation or decode time is passed over.
    void note(const AVPacket& packet);
    // Decoding restarts elsewhere (open or seek): the packets fed before do not lead to what comes next.
    void restart() { packets_.clear(); }
    // The decode time of the last key packet fed whose presentation time is not after pts; none when
    // no such packet is held.
    std::optional<std::int64_t> decodeTimeAtOrBefore(std::int64_t pts) const;

private:
    struct Times {
        std::int64_t pts = 0;
        std::int64_t decodeTime = 0;
    };
    // Frames come out a few packets behind the packets fed: the last few key packets reach back to
    // the one that starts the frame coming out.
    static constexpr std::size_t kept = 16;
    std::vector<Times> packets_;  // in the order fed, oldest first
};
