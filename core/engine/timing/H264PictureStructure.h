#pragma once
// What FFmpeg's H.264 parser reads from a packet's first slice header: whether it holds a frame or
// a top or bottom field, and, for a field that completes a pair with the field parsed before it
// (same frame number, the other parity), the order of the pair's fields.
extern "C" {
#include <libavcodec/avcodec.h>
}

class H264PictureStructure {
public:
    // Sequence and picture parameter sets come from the stream's extradata and from the packets.
    explicit H264PictureStructure(const AVCodecParameters* parameters);
    ~H264PictureStructure();
    H264PictureStructure(const H264PictureStructure&) = delete;
    H264PictureStructure& operator=(const H264PictureStructure&) = delete;

    // Parses the packet: its AV_PICTURE_STRUCTURE_* (unknown when it holds no slice, or the parser
    // could not be set up).
    int parse(const AVPacket& packet);
    // Of the packet parsed last: AV_FIELD_TT when it is a bottom field completing a pair whose top
    // field came first, AV_FIELD_BB for the opposite, AV_FIELD_UNKNOWN otherwise.
    AVFieldOrder pairOrder() const;

private:
    void release();
    AVCodecParserContext* parser_;
    AVCodecContext* context_;
};
