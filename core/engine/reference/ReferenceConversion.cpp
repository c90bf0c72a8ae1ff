#include "engine/reference/ReferenceConversion.h"

extern "C" {
#include <libavutil/frame.h>
}

#include "engine/convert/CpuPixelConversion.h"
#include "engine/state/NrFile.h"
#include "foundation/PixelFormatMapping.h"
#include "engine/reference/ReferenceDecodeSession.h"
#include "engine/state/TimestampRange.h"

NrResult convertReferenceFrameToRequest(nr_file& file, FrameRequest* request, ReferenceDecodeSession& session,
                                        AVFrame* frame) {
    if (request == nullptr || session.decoder == nullptr || frame == nullptr)
        return nrUnknownError(&file, "{}", "Reference decode conversion got invalid pointers");
    if (request->width < 1) request->width = frame->width;
    if (request->height < 1) request->height = frame->height;
    if (zelPixelFormatToAVPixelFormat(static_cast<ZelPixelFormat>(request->format)) == AV_PIX_FMT_NONE)
        return nrUnknownError(&file, "{}", "Reference decode failed to init sws context");
    // Frames are numbered by counting here, so one without any time stamp is still a frame: the
    // conversion, which refuses such frames, gets a stand-in time stamp.
    if (frameTimestampWithSource(frame).timestamp == AV_NOPTS_VALUE && frame->pkt_dts == AV_NOPTS_VALUE)
        frame->pts = 0;
    return convertFrameWithState(conversionContextOf(file), session.conversion, *request, frame, nullptr);
}
