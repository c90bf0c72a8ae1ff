/*
 * Chooses the copy routine by how the source frame was built, and passes back that routine's own
 * result code.
 */
#include "engine/decode/D3D11FrameTransfer.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

#include "platform/d3d11/D3D11VAContext.h"

int transferHardwareFrameData(AVFrame* destination, const AVFrame* source) {
    if (isHandBuiltD3D11VAFrame(source)) return transferD3D11VAFrame(destination, source);
    return av_hwframe_transfer_data(destination, source, 0);
}
