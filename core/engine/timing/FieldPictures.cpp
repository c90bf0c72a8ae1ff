#include "engine/timing/FieldPictures.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "engine/file/FfmpegHelpers.h"
#include "engine/timing/StreamHeadPass.h"

namespace {

constexpr std::int64_t kMaxRateTerm = 0x1000000;
// A stated rate agrees with the pictures' times within this fraction (times in milliseconds put a
// 29.97 stream's first pictures within 0.2 % of it).
constexpr double kRateAgreement = 0.005;

// Reads the bits of an RBSP (emulation prevention bytes already removed).
class RbspReader {
public:
    explicit RbspReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    bool ok() const { return position_ <= bytes_.size() * 8; }
    unsigned bit() {
        const std::size_t at = position_++;
        if (at >= bytes_.size() * 8) return 0;
        return (bytes_[at / 8] >> (7 - at % 8)) & 1u;
    }
    std::uint32_t bits(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = (value << 1) | bit();
        return value;
    }
    std::uint32_t ue() {
        int zeros = 0;
        while (bit() == 0 && ok() && zeros < 32) ++zeros;
        return zeros >= 32 ? 0 : (1u << zeros) - 1 + bits(zeros);
    }
    std::int32_t se() {
        const std::uint32_t code = ue();
        return (code & 1u) ? static_cast<std::int32_t>((code + 1) / 2) : -static_cast<std::int32_t>(code / 2);
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

std::vector<std::uint8_t> unescapedPayload(const std::uint8_t* nal, std::size_t size) {
    std::vector<std::uint8_t> out;
    int zeros = 0;
    for (std::size_t i = 1; i < size; ++i) {  // past the NAL header
        if (zeros == 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        out.push_back(nal[i]);
        zeros = nal[i] == 0 ? zeros + 1 : 0;
    }
    return out;
}

void skipScalingList(RbspReader& reader, int size) {
    int last = 8, next = 8;
    for (int i = 0; i < size && next != 0; ++i) {
        next = (last + reader.se() + 256) % 256;
        if (next != 0) last = next;
    }
}

// frame_mbs_only_flag of a sequence parameter set NAL unit; true (frames only) when unreadable.
bool framesOnly(const std::uint8_t* nal, std::size_t size) {
    RbspReader reader(unescapedPayload(nal, size));
    const std::uint32_t profile = reader.bits(8);
    reader.bits(16);  // constraint flags, level
    reader.ue();      // seq_parameter_set_id
    if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
        profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134 ||
        profile == 135) {
        const std::uint32_t chroma = reader.ue();
        if (chroma == 3) reader.bit();
        reader.ue();
        reader.ue();
        reader.bit();
        if (reader.bit()) {
            for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i)
                if (reader.bit()) skipScalingList(reader, i < 6 ? 16 : 64);
        }
    }
    reader.ue();  // log2_max_frame_num_minus4
    const std::uint32_t pocType = reader.ue();
    if (pocType == 0) {
        reader.ue();
    } else if (pocType == 1) {
        reader.bit();
        reader.se();
        reader.se();
        const std::uint32_t cycle = reader.ue();
        for (std::uint32_t i = 0; i < cycle && i < 256; ++i) reader.se();
    }
    reader.ue();   // max_num_ref_frames
    reader.bit();  // gaps_in_frame_num_value_allowed_flag
    reader.ue();   // pic_width_in_mbs_minus1
    reader.ue();   // pic_height_in_map_units_minus1
    const unsigned frameMbsOnly = reader.bit();
    return !reader.ok() || frameMbsOnly == 1;
}

// True when a sequence parameter set of the stream's extradata (avcC or Annex B) allows fields.
bool extradataAllowsFields(const AVCodecParameters* parameters) {
    const std::uint8_t* data = parameters->extradata;
    const std::size_t size = parameters->extradata_size > 0 ? static_cast<std::size_t>(parameters->extradata_size) : 0;
    if (data == nullptr || size < 7) return false;
    if (data[0] == 1) {  // avcC: the sequence parameter sets follow a 6-byte head
        std::size_t at = 6;
        const int count = data[5] & 0x1f;
        for (int i = 0; i < count && at + 2 <= size; ++i) {
            const std::size_t length = (static_cast<std::size_t>(data[at]) << 8) | data[at + 1];
            at += 2;
            if (at + length > size) break;
            if (length > 0 && !framesOnly(data + at, length)) return true;
            at += length;
        }
        return false;
    }
    for (std::size_t i = 0; i + 3 < size; ++i) {  // Annex B: start codes
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const std::size_t start = i + 3;
        std::size_t end = start;
        while (end + 2 < size && !(data[end] == 0 && data[end + 1] == 0 && (data[end + 2] == 1 || data[end + 2] == 0)))
            ++end;
        if (end + 2 >= size) end = size;
        if ((data[start] & 0x1f) == 7 && !framesOnly(data + start, end - start)) return true;
        i = end - 1;
    }
    return false;
}

bool mayCarryFields(const AVStream* stream) {
    const AVCodecParameters* parameters = stream->codecpar;
    if (parameters->codec_id != AV_CODEC_ID_H264) return false;
    const AVFieldOrder order = parameters->field_order;
    if (order == AV_FIELD_TT || order == AV_FIELD_BB || order == AV_FIELD_TB || order == AV_FIELD_BT) return true;
    return extradataAllowsFields(parameters);
}

// The picture period in ticks: the mean of the steps between consecutive presented pictures that
// lie within a quarter of the median step. That leaves out a step over a picture missing from the
// packets read, and the longer first step of a stream whose first field is presented at its decode
// time and every later field a field after it (the pair's second field then starts the next step
// half a frame late).
double picturePeriod(std::vector<std::int64_t> pts) {
    std::sort(pts.begin(), pts.end());
    std::vector<std::int64_t> steps;
    for (std::size_t i = 1; i < pts.size(); ++i)
        if (pts[i] > pts[i - 1]) steps.push_back(pts[i] - pts[i - 1]);
    if (steps.empty()) return 0;
    std::vector<std::int64_t> sorted = steps;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = static_cast<double>(sorted[sorted.size() / 2]);
    double sum = 0;
    int count = 0;
    for (std::int64_t step : steps)
        if (std::fabs(static_cast<double>(step) - median) <= 0.25 * median) {
            sum += static_cast<double>(step);
            ++count;
        }
    return count > 0 ? sum / count : 0;
}

bool usable(AVRational rate) { return rate.num > 0 && rate.den > 0; }

FieldPictureRate chooseRate(const AVStream* stream, double period) {
    const AVRational timeBase = stream->time_base;
    const double measured = timeBase.den / (period * timeBase.num);
    FieldPictureRate best;
    double bestError = kRateAgreement;
    for (AVRational stated : {stream->avg_frame_rate, stream->r_frame_rate}) {
        if (!usable(stated)) continue;
        for (std::int64_t fieldsPerRate : {1, 2}) {
            const double rate = av_q2d(stated) / static_cast<double>(fieldsPerRate);
            const double error = std::fabs(rate / measured - 1.0);
            if (error < bestError) {
                bestError = error;
                best = {stated.num, stated.den * fieldsPerRate};
            }
        }
    }
    if (best.num == 0) {
        const AVRational rate = av_d2q(measured, static_cast<int>(kMaxRateTerm));
        if (usable(rate)) best = {rate.num, rate.den};
    }
    int num = 0, den = 0;
    av_reduce(&num, &den, best.num, best.den, kMaxRateTerm);
    best = {num, den};
    return best.num >= 1 && best.den >= 1 ? best : FieldPictureRate{};
}

}  // namespace

FieldPictureRate fieldPictureRate(nr_file* file, const AVStream* stream) {
    if (!mayCarryFields(stream)) return {};
    return fieldPictureRateOf(stream, streamHeadOf(file, stream));
}

FieldPictureRate fieldPictureRateOf(const AVStream* stream, const StreamHead* head) {
    if (!mayCarryFields(stream)) return {};
    // Two pairs at least: a lone field is a damaged stream, not a field-coded one.
    if (head == nullptr || head->fieldPairs < 2 || head->pictureStarts.size() < 2) return {};
    const double period = picturePeriod(head->pictureStarts);
    return period > 0 ? chooseRate(stream, period) : FieldPictureRate{};
}
