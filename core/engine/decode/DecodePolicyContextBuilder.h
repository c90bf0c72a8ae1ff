#pragma once
// The decode policy's input for one request of a decoding object or of a conversion.
#include "gpu/DecodePolicy.h"

struct nr_file;
struct VideoDecoderState;
struct FrameRequest;
struct ConversionContext;

// Reads the request (intent, auxiliary flag, size), the file's hardware candidates (none for a
// null file), the picture's hardware state and source size and whether the decoder's latest
// picture was transferred to the CPU; it does not fail.
DecodePolicyContext makeDecodePolicyContext(const nr_file* file, const VideoDecoderState& video,
                                            const FrameRequest* request);
// The same for a conversion's records: its options, picture and run status.
DecodePolicyContext makeDecodePolicyContext(const ConversionContext& context, const FrameRequest* request);
