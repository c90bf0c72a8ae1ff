#pragma once
// Frame reads with the reference_accurate strategy: frame n is the (n+1)-th frame an independent,
// single-threaded decode of the file produces, counted from the start of the stream.
#include "engine/state/FrameRequest.h"
#include "foundation/NrResult.h"

struct nr_file;

// Converts frame `frame` (negative reads as 0) of the file's video stream into the request's
// planes. Decodes forward, seeks back to the nearest anchor, or replays from the start. Code 2
// past the last frame.
NrResult readNrVideoFrameReference(nr_file& file, FrameRequest* request, int frame);

// True when ZELKOR_REF_ANCHOR_LOG is set and not "0" ("REF_ANCHOR" lines); read once per process.
bool referenceAnchorLogEnabled();
