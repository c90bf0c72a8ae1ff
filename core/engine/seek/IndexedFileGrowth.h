#pragma once
// A recording in a container whose demuxer indexes the file when it opens (a fragmented MP4): the
// demuxer never reads past the fragments the file held then. When a read finds the end of what
// it indexed and the file has grown since, the video demuxer is opened anew on the held file, so
// that the fragments written meanwhile are read on like the rest. (The sound's demuxer is opened
// anew through the same call when its read restarts: DemuxerReopen.h.)
#include "engine/state/NrFile.h"

// Opens the video demuxer anew when the container indexes the file when opened and the held file
// has grown past what the current demuxer indexed, still holding the bytes first seen. The decoder
// is flushed (its frames kept in the frame cache, but for those from an end that was
// unfinished), so the next read positions afresh. True when it did.
bool reopenVideoDemuxerAfterGrowth(nr_file* file);
