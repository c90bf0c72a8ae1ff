#include "engine/timing/MpegPesTimes.h"

#include <algorithm>

namespace {

constexpr int transportPacketBytes = 188;
constexpr int chunkPackets = 32;
// How far past the position a PES header is looked for.
constexpr std::int64_t lookLimitBytes = 4 * 1024 * 1024;
// The longest PES header prefix that holds the time stamps (MPEG-1 stuffing included).
constexpr int pesHeaderBytes = 40;

int readAt(AVIOContext* input, std::int64_t position, std::vector<std::uint8_t>& buffer, int size) {
    buffer.resize(static_cast<std::size_t>(size));
    if (avio_seek(input, position, SEEK_SET) < 0) return 0;
    return std::max(0, avio_read(input, buffer.data(), size));
}

// The time of a PES header (MPEG-2 or MPEG-1 syntax) that starts at p.
std::int64_t pesHeaderTime(const std::uint8_t* p, std::size_t available) {
    if (available < 9 || p[0] != 0 || p[1] != 0 || p[2] != 1) return AV_NOPTS_VALUE;
    if ((p[6] & 0xC0) == 0x80) {
        const int flags = p[7] >> 6;
        if (flags == 3 && available >= 19) {
            const std::int64_t dts = parsePesTimestamp(p + 14);
            if (dts != AV_NOPTS_VALUE) return dts;
        }
        return (flags & 2) && available >= 14 ? parsePesTimestamp(p + 9) : AV_NOPTS_VALUE;
    }
    std::size_t i = 6;
    while (i < available && i < 6 + 16 && p[i] == 0xFF) ++i;
    if (i < available && (p[i] & 0xC0) == 0x40) i += 2;
    if (i >= available) return AV_NOPTS_VALUE;
    if ((p[i] & 0xF0) == 0x30 && i + 10 <= available) {
        const std::int64_t dts = parsePesTimestamp(p + i + 5);
        return dts != AV_NOPTS_VALUE ? dts : parsePesTimestamp(p + i);
    }
    if ((p[i] & 0xF0) == 0x20 && i + 5 <= available) return parsePesTimestamp(p + i);
    return AV_NOPTS_VALUE;
}

// The offset of the first transport packet in the buffer: three sync bytes a packet apart.
int findSync(const std::vector<std::uint8_t>& buffer, int count, int packetSize, int syncOffset) {
    for (int o = 0; o < packetSize && o + 2 * packetSize + syncOffset < count; ++o)
        if (buffer[o + syncOffset] == 0x47 && buffer[o + packetSize + syncOffset] == 0x47 &&
            buffer[o + 2 * packetSize + syncOffset] == 0x47)
            return o;
    return -1;
}

// The position of the first transport packet at or after `from`; -1 when none is found there.
std::int64_t transportPacketFrom(AVIOContext* input, std::int64_t from, int size, int syncOffset) {
    std::vector<std::uint8_t> buffer;
    const int count = readAt(input, from, buffer, chunkPackets * size);
    const int sync = findSync(buffer, count, size, syncOffset);
    return sync < 0 ? -1 : from + sync;
}

bool transportStreamTimes(AVIOContext* input, const MpegStreamSelector& stream, std::int64_t from, std::int64_t to,
                          const std::function<bool(const PesTime&)>& visit) {
    const int size = stream.packetSize;
    const int syncOffset = size == 192 ? 4 : 0;
    std::int64_t at = transportPacketFrom(input, from, size, syncOffset);
    if (at < 0) return false;
    std::vector<std::uint8_t> buffer;
    while (at < to) {
        const int count = readAt(input, at, buffer, chunkPackets * size);
        int p = 0;
        for (; p + size <= count && at + p < to; p += size) {
            const std::uint8_t* packet = buffer.data() + p + syncOffset;
            if (packet[0] != 0x47) break;
            const int pid = ((packet[1] & 0x1F) << 8) | packet[2];
            const int adaptation = (packet[3] >> 4) & 3;
            if (pid != stream.id || !(packet[1] & 0x40) || !(adaptation & 1)) continue;
            const int payload = (adaptation & 2) ? 5 + packet[4] : 4;
            if (payload >= transportPacketBytes) continue;
            const std::int64_t time =
                pesHeaderTime(packet + payload, static_cast<std::size_t>(transportPacketBytes - payload));
            if (time != AV_NOPTS_VALUE && !visit({at + p, time})) return true;
        }
        if (p + size <= count && at + p < to) {
            // The packets lost their step: one was cut short (a recorder that crashed, then another
            // recording appended to it). The packets go on where the sync bytes are found again,
            // looked for from just after the last packet that started in step.
            const std::int64_t lastInStep = at + std::max(p - size, 0);
            const std::int64_t found = transportPacketFrom(input, lastInStep + 1, size, syncOffset);
            if (found <= lastInStep) return true;
            at = found;
            continue;
        }
        if (count < chunkPackets * size) break;
        at += count;
    }
    return true;
}

bool programStreamTimes(AVIOContext* input, const MpegStreamSelector& stream, std::int64_t from, std::int64_t to,
                        const std::function<bool(const PesTime&)>& visit) {
    if (stream.id < 0x1C0 || stream.id > 0x1EF) return false;
    const std::uint8_t streamId = static_cast<std::uint8_t>(stream.id & 0xFF);
    constexpr int chunk = 8 * 1024;
    std::vector<std::uint8_t> buffer;
    for (std::int64_t at = from; at < to; at += chunk - pesHeaderBytes) {
        const int count = readAt(input, at, buffer, chunk);
        // Chunks overlap by a header's length; a header in the overlap is looked at in the next one.
        const int limit = count < chunk ? count : count - pesHeaderBytes;
        for (int i = 0; i + 4 <= limit && at + i < to; ++i) {
            if (buffer[i] != 0 || buffer[i + 1] != 0 || buffer[i + 2] != 1 || buffer[i + 3] != streamId) continue;
            const std::int64_t time =
                pesHeaderTime(buffer.data() + i, static_cast<std::size_t>(std::min(count - i, pesHeaderBytes)));
            if (time != AV_NOPTS_VALUE && !visit({at + i, time})) return true;
        }
        if (count < chunk) break;
    }
    return true;
}

}  // namespace

std::int64_t parsePesTimestamp(const std::uint8_t* b) {
    if (!(b[0] & 1) || !(b[2] & 1) || !(b[4] & 1)) return AV_NOPTS_VALUE;
    return (static_cast<std::int64_t>((b[0] >> 1) & 7) << 30) | (static_cast<std::int64_t>(b[1]) << 22) |
           (static_cast<std::int64_t>(b[2] >> 1) << 15) | (static_cast<std::int64_t>(b[3]) << 7) | (b[4] >> 1);
}

bool forEachMpegPesTime(AVIOContext* input, const MpegStreamSelector& stream, std::int64_t from, std::int64_t to,
                        const std::function<bool(const PesTime&)>& visit) {
    if (input == nullptr || from < 0 || to <= from) return false;
    return stream.layout == MpegLayout::transportStream ? transportStreamTimes(input, stream, from, to, visit)
                                                        : programStreamTimes(input, stream, from, to, visit);
}

PesTime mpegPesTimeAt(AVIOContext* input, const MpegStreamSelector& stream, std::int64_t position) {
    PesTime found;
    forEachMpegPesTime(input, stream, position, position + lookLimitBytes, [&found](const PesTime& header) {
        found = header;
        return false;
    });
    return found;
}
