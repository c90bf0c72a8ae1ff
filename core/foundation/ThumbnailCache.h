#pragma once
// The thumbnail road of the importer: look a rendered thumbnail up before decoding it, store it
// afterwards. Only bgra32 frames are cached.
#include <string>

#include "foundation/FrameImage.h"
#include "foundation/NrResult.h"

class ThumbnailDatabase;

// Stores the frame's first plane (height x row stride bytes) under (path, width, height) with the
// current time. Code 0 without storing while the cache is unavailable or the disk almost full.
NrResult storeThumbnailFrame(std::string path, const FrameImage& frame, int frameNumber);

// Copies a stored frame of (path, width, height) that is not older than the media file's last
// write time into the frame's first plane and sets *found; *found is only ever set to true.
// frameNumber is not used: any stored frame of the clip at that size answers.
NrResult lookupThumbnailFrame(std::string path, FrameImage& frame, int frameNumber, bool* found);

// The same operations on a given cache (tests, tools).
NrResult storeThumbnailFrame(ThumbnailDatabase& database, const std::string& path, const FrameImage& frame,
                             int frameNumber);
NrResult lookupThumbnailFrame(ThumbnailDatabase& database, const std::string& path, FrameImage& frame,
                              int frameNumber, bool* found);
