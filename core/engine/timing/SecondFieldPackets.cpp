#include "engine/timing/SecondFieldPackets.h"

#include "engine/timing/FieldPictures.h"
#include "engine/timing/H264PictureStructure.h"
#include "engine/timing/StreamHeadPass.h"

bool isSecondFieldPacket(nr_file* file, const AVPacket& packet) {
    const AVStream* stream = file->nr_video_stream.handles.stream;
    if (stream == nullptr || packet.stream_index != stream->index || fieldPictureRate(file, stream).num <= 0)
        return false;
    const StreamHead* head = streamHeadOf(file, stream);
    if (head == nullptr || head->secondFieldStructure == AV_PICTURE_STRUCTURE_UNKNOWN) return false;
    // A parser of its own: the packet may follow a seek, so no earlier packet tells its place in a
    // pair; its parity does.
    H264PictureStructure structure(stream->codecpar);
    return structure.parse(packet) == head->secondFieldStructure;
}

bool startsDecoding(nr_file* file, const AVPacket& packet) {
    return (packet.flags & AV_PKT_FLAG_KEY) != 0 && !isSecondFieldPacket(file, packet);
}
