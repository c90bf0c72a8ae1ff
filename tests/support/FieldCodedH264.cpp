#include "support/FieldCodedH264.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace zeltest {
namespace {

class BitWriter {
public:
    void bits(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bit((value >> i) & 1u);
    }
    void bit(unsigned b) {
        current_ = static_cast<std::uint8_t>((current_ << 1) | (b & 1u));
        if (++used_ == 8) {
            bytes_.push_back(current_);
            current_ = 0;
            used_ = 0;
        }
    }
    void ue(std::uint32_t value) {
        const std::uint32_t coded = value + 1;
        int length = 0;
        while ((coded >> length) > 1) ++length;
        bits(0, length);
        bits(coded, length + 1);
    }
    void se(std::int32_t value) { ue(value > 0 ? 2u * static_cast<std::uint32_t>(value) - 1 : 2u * static_cast<std::uint32_t>(-value)); }
    bool aligned() const { return used_ == 0; }
    void trailing() {
        bit(1);
        while (!aligned()) bit(0);
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint8_t current_ = 0;
    int used_ = 0;
};

// Start code, NAL header and the payload with emulation prevention bytes.
void appendNal(std::string& out, int refIdc, int type, const std::vector<std::uint8_t>& rbsp) {
    out.append("\0\0\0\1", 4);
    out.push_back(static_cast<char>((refIdc << 5) | type));
    int zeros = 0;
    for (std::uint8_t byte : rbsp) {
        if (zeros == 2 && byte <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(static_cast<char>(byte));
        zeros = byte == 0 ? zeros + 1 : 0;
    }
}

constexpr int kLog2MaxFrameNum = 4;
constexpr int kLog2MaxPocLsb = 8;

std::vector<std::uint8_t> sequenceParameterSet(const FieldCodedH264& spec) {
    BitWriter w;
    w.bits(spec.highProfile ? 100 : 77, 8);  // Main or High: both allow field coding
    w.bits(0, 8);
    w.bits(30, 8);
    w.ue(0);                         // seq_parameter_set_id
    if (spec.highProfile) {
        w.ue(1);                     // chroma_format_idc 4:2:0
        w.ue(0);                     // 8-bit luma and chroma
        w.ue(0);
        w.bit(0);
        w.bit(1);                    // seq_scaling_matrix_present_flag
        w.bit(1);                    // the first 4x4 list given (I_PCM samples are not scaled)
        w.se(8);
        for (int i = 1; i < 16; ++i) w.se(0);
        w.bits(0, 7);                // the other lists not given
    }
    w.ue(kLog2MaxFrameNum - 4);
    w.ue(0);                         // pic_order_cnt_type
    w.ue(kLog2MaxPocLsb - 4);
    w.ue(1);                         // max_num_ref_frames
    w.bit(0);                        // gaps_in_frame_num_value_allowed_flag
    w.ue(spec.width / 16 - 1);
    w.ue(spec.height / 32 - 1);      // map units are field macroblock rows
    w.bit(0);                        // frame_mbs_only_flag
    w.bit(0);                        // mb_adaptive_frame_field_flag
    w.bit(1);                        // direct_8x8_inference_flag
    w.bit(0);                        // frame_cropping_flag
    w.bit(1);                        // vui_parameters_present_flag
    w.bits(0, 4);                    // aspect ratio, overscan, video signal, chroma location
    w.bit(1);                        // timing_info_present_flag
    w.bits(static_cast<std::uint32_t>(spec.fieldRateDen), 32);  // num_units_in_tick: one tick per field
    w.bits(static_cast<std::uint32_t>(spec.fieldRateNum), 32);  // time_scale
    w.bit(1);                        // fixed_frame_rate_flag
    w.bits(0, 3);                    // no HRD, no pic_struct
    w.bit(1);                        // bitstream_restriction_flag
    w.bit(1);
    w.ue(0);
    w.ue(0);
    w.ue(15);
    w.ue(15);
    w.ue(spec.reordered ? 1 : 0);    // max_num_reorder_frames
    w.ue(spec.reordered ? 2 : 1);    // max_dec_frame_buffering
    w.trailing();
    return w.bytes();
}

std::vector<std::uint8_t> pictureParameterSet() {
    BitWriter w;
    w.ue(0);      // pic_parameter_set_id
    w.ue(0);      // seq_parameter_set_id
    w.bit(0);     // CAVLC
    w.bit(0);     // bottom_field_pic_order_in_frame_present_flag
    w.ue(0);      // num_slice_groups_minus1
    w.ue(0);
    w.ue(0);
    w.bit(0);
    w.bits(0, 2);
    w.se(0);
    w.se(0);
    w.se(0);
    w.bit(1);     // deblocking_filter_control_present_flag
    w.bit(0);
    w.bit(0);
    w.trailing();
    return w.bytes();
}

std::vector<std::uint8_t> accessUnitDelimiter(bool idr) {
    BitWriter w;
    w.bits(idr ? 0 : 1, 3);  // primary_pic_type: I, or I and P
    w.trailing();
    return w.bytes();
}

// A sample that never is 0 and differs with the frame, the field, the plane and the place.
std::uint32_t sample(int frame, int field, int plane, int x, int y) {
    return 16 + static_cast<std::uint32_t>(x * (2 + plane) + y * (3 + 2 * plane) + frame * 23 + field * 61 + plane * 50) % 220;
}

struct CodedPicture {
    int frame = 0;           // frame number in presentation order
    int field = 0;           // 0 top, 1 bottom
    int sinceIdr = 0;        // frames since the last IDR, in presentation order
    int frameNum = 0;        // reference frames decoded since the last IDR
    int idrId = 0;
    bool idr = false;
    bool reference = true;
    bool wholeFrame = false;  // a frame picture: both fields, rows interleaved
};

std::vector<std::uint8_t> pictureSlice(const FieldCodedH264& spec, const CodedPicture& picture) {
    const bool intra = picture.idr || spec.intraOnly;
    BitWriter w;
    w.ue(0);                                                     // first_mb_in_slice
    w.ue(intra ? 7 : 5);                                         // I, or P (of intra macroblocks)
    w.ue(0);                                                     // pic_parameter_set_id
    w.bits(static_cast<std::uint32_t>(picture.frameNum % (1 << kLog2MaxFrameNum)), kLog2MaxFrameNum);
    w.bit(picture.wholeFrame ? 0 : 1);                           // field_pic_flag
    if (!picture.wholeFrame) w.bit(static_cast<unsigned>(picture.field));  // bottom_field_flag
    if (picture.idr) w.ue(static_cast<std::uint32_t>(picture.idrId));
    w.bits(static_cast<std::uint32_t>(2 * picture.sinceIdr + picture.field) % (1u << kLog2MaxPocLsb), kLog2MaxPocLsb);
    if (!intra) {
        w.bit(1);                                                // num_ref_idx_active_override_flag
        w.ue(0);                                                 // one reference
        w.bit(0);                                                // no reference list modification
    }
    if (picture.idr) w.bits(0, 2);                               // no_output_of_prior_pics, long_term_reference
    else if (picture.reference) w.bit(0);                        // sliding window
    w.se(0);                                                     // slice_qp_delta
    w.ue(1);                                                     // deblocking off
    // The sample at a place of the picture: a frame picture's rows alternate between the fields.
    auto at = [&](int plane, int x, int y) {
        return picture.wholeFrame ? sample(picture.frame, y % 2, plane, x, y / 2)
                                  : sample(picture.frame, picture.field, plane, x, y);
    };
    const int mbWidth = spec.width / 16, mbHeight = spec.height / (picture.wholeFrame ? 16 : 32);
    for (int mb = 0; mb < mbWidth * mbHeight; ++mb) {
        if (!intra) w.ue(0);  // mb_skip_run
        w.ue(intra ? 25 : 30);  // I_PCM
        while (!w.aligned()) w.bit(0);
        const int x0 = (mb % mbWidth) * 16, y0 = (mb / mbWidth) * 16;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) w.bits(at(0, x0 + x, y0 + y), 8);
        for (int plane = 1; plane <= 2; ++plane)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) w.bits(at(plane, x0 / 2 + x, y0 / 2 + y), 8);
    }
    w.trailing();
    return w.bytes();
}

// Presentation-order frames of one group in decode order: the IDR frame, then each reference
// frame ahead of the (at most two) non-reference frames it is presented after.
std::vector<std::pair<int, bool>> groupDecodeOrder(int length, bool reordered) {
    std::vector<std::pair<int, bool>> order{{0, true}};
    const int step = reordered ? 3 : 1;
    for (int first = 1; first < length; first += step) {
        const int reference = std::min(first + step - 1, length - 1);
        order.push_back({reference, true});
        for (int frame = first; frame < reference; ++frame) order.push_back({frame, false});
    }
    return order;
}

}  // namespace

std::string writeFieldCodedH264(const FieldCodedH264& spec) {
    std::string out;
    const std::vector<std::uint8_t> sps = sequenceParameterSet(spec), pps = pictureParameterSet();
    int idrId = 1;
    for (int groupStart = 0; groupStart < spec.frames; groupStart += spec.gop) {
        idrId ^= 1;
        int frameNum = 0;
        for (const auto& [offset, reference] : groupDecodeOrder(std::min(spec.gop, spec.frames - groupStart), spec.reordered)) {
            const int frame = groupStart + offset;
            const bool wholeFrame = spec.framePictureEvery > 0 && frame % spec.framePictureEvery == spec.framePictureEvery - 1;
            for (int field = 0; field < (wholeFrame ? 1 : 2); ++field) {
                const bool cutFirst = spec.cutFirstField && frame == 0;
                if ((cutFirst && field == 0) || (spec.cutLastField && frame == spec.frames - 1 && field == 1)) continue;
                const bool idr = offset == 0 && field == (cutFirst ? 1 : 0);
                const CodedPicture picture{frame, field, offset, frameNum, idrId, idr, reference, wholeFrame};
                appendNal(out, 0, 9, accessUnitDelimiter(picture.idr || spec.intraOnly));
                if (picture.idr) {
                    appendNal(out, 3, 7, sps);
                    appendNal(out, 3, 8, pps);
                }
                appendNal(out, reference ? 3 : 0, picture.idr ? 5 : 1, pictureSlice(spec, picture));
            }
            if (reference) ++frameNum;
        }
    }
    return out;
}

}  // namespace zeltest
