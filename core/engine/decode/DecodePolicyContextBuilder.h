#pragma once
// The decode policy's input for one request of a decoding object.
#include "gpu/DecodePolicy.h"

struct nr_file;
struct VideoDecoderState;
struct FrameRequest;

// Reads the request (intent, auxiliary flag, size), the file's hardware candidates and the
// decoder's hardware state and source size; it does not fail.
DecodePolicyContext makeDecodePolicyContext(const nr_file* file, const VideoDecoderState& video,
                                            const FrameRequest* request);
