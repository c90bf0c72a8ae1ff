/*
 * Runs packets through a libavcodec parser and reads the fields it leaves in its context, so
 * pairOrder() depends on the latest parse().
 */
#include "engine/timing/H264PictureStructure.h"

#include <cstdint>

H264PictureStructure::H264PictureStructure(const AVCodecParameters* parameters)
    : parser_(av_parser_init(AV_CODEC_ID_H264)), context_(avcodec_alloc_context3(nullptr)) {
    if (parser_ == nullptr || context_ == nullptr || avcodec_parameters_to_context(context_, parameters) < 0) {
        release();
        return;
    }
    // Packets arrive whole; without this flag the parser would buffer data until it saw the next
    // picture begin.
    parser_->flags |= PARSER_FLAG_COMPLETE_FRAMES;
}

H264PictureStructure::~H264PictureStructure() { release(); }

int H264PictureStructure::parse(const AVPacket& packet) {
    if (parser_ == nullptr) return AV_PICTURE_STRUCTURE_UNKNOWN;
    std::uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser_, context_, &out, &outSize, packet.data, packet.size, packet.pts, packet.dts, packet.pos);
    return parser_->picture_structure;
}

AVFieldOrder H264PictureStructure::pairOrder() const {
    return parser_ != nullptr ? parser_->field_order : AV_FIELD_UNKNOWN;
}

// Leaves both pointers null, since the destructor calls it again after a failed setup.
void H264PictureStructure::release() {
    if (parser_ != nullptr) av_parser_close(parser_);
    parser_ = nullptr;
    avcodec_free_context(&context_);
}
