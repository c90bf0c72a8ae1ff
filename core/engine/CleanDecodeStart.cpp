/*
 * Checks a frame's key and corrupt marks; null gives false.
 */
#include "engine/CleanDecodeStart.h"

bool isCleanDecodeStart(const AVFrame* frame) {
    return frame != nullptr && frame->key_frame != 0 && (frame->flags & AV_FRAME_FLAG_CORRUPT) == 0;
}
