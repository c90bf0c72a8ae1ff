#pragma once
// Closing a file's video decoder: at the file's close, or as the first half of a reopen while the
// file stays open. The caller keeps the seeking table first (seek/SeekMemory.h) when the table is
// to outlive the decoder.
struct nr_file;
struct VideoDecoderState;

// The file's close: the decoder is drained and freed with all its frames, the file's cached
// frames are erased and the failed hardware formats forgotten.
void closeVideoDecoder(nr_file* file);
// The first half of a reopen: the decoder is freed without a drain and the file's cached frames
// are erased; the frame buffers stay allocated for the next decoder and the failed hardware
// formats stay listed. A request in progress goes on with a fresh status and without its target.
void closeVideoDecoderForReopen(nr_file* file);
// Releases the GPU conversion resources that belong to the decoder.
void releaseGpuConversionResources(VideoDecoderState& state);
