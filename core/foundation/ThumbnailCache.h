#pragma once
// The thumbnail road of the importer: look a rendered thumbnail up before decoding it, store it
// afterwards. Only bgra32 frames are cached. A stored frame belongs to the file it was made from:
// a file at the same path that is another file (another device and inode, size or modification
// time) never gets it.
#include <string>

#include "foundation/FrameImage.h"
#include "foundation/NrResult.h"
#include "platform/HeldFiles.h"

class ThumbnailDatabase;

// The file a frame is made from: the file the clip reads, whatever its path names now.
using ThumbnailSource = HeldFileIdentity;

// Stores the frame's first plane (height x row stride bytes) under (path, width, height) with the
// current time and the file it was made from. Code 0 without storing while the cache is
// unavailable or the disk almost full.
NrResult storeThumbnailFrame(std::string path, const ThumbnailSource& source, const FrameImage& frame,
                             int frameNumber);

// Copies a stored frame of (path, width, height) made from `source` and not older than its last
// write time into the frame's first plane and sets *found; *found is only ever set to true.
// frameNumber is not used: any stored frame of the clip at that size answers.
NrResult lookupThumbnailFrame(std::string path, const ThumbnailSource& source, FrameImage& frame, int frameNumber,
                              bool* found);

// The same operations on a given cache (tests, tools).
NrResult storeThumbnailFrame(ThumbnailDatabase& database, const std::string& path, const ThumbnailSource& source,
                             const FrameImage& frame, int frameNumber);
NrResult lookupThumbnailFrame(ThumbnailDatabase& database, const std::string& path, const ThumbnailSource& source,
                              FrameImage& frame, int frameNumber, bool* found);
// With the file the path names now as the source.
NrResult storeThumbnailFrame(ThumbnailDatabase& database, const std::string& path, const FrameImage& frame,
                             int frameNumber);
NrResult lookupThumbnailFrame(ThumbnailDatabase& database, const std::string& path, FrameImage& frame,
                              int frameNumber, bool* found);
