#pragma once
// An FLV file's mark and head: the mark its writer leaves when it has finished the file (the
// onMetaData of the head states the file's size, and the last tag is whole), and the fields of the
// head its writer rewrites when it stops: the duration and the file size in the onMetaData of the
// first tag (FFmpeg's "filesize", others' "fileSize"). Its tags and metadata are read by
// FlvTags.h and FlvMetadata.h.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/file/FileByteReader.h"

// The finished mark of the containers' table.
bool flvEndsFinished(const FileByteReader& file, std::span<const unsigned char> head, std::int64_t size);
// Signs an FLV head without the fields its writer rewrites at its stop (HeadSigner of the
// containers' table); false, `hash` untouched, when the head is not FLV.
bool signFlvHead(std::uint64_t& hash, const unsigned char* bytes, std::size_t count);

// The file size the onMetaData tag of an FLV head (the file's first `count` bytes) gives; -1 when
// the head holds none.
std::int64_t flvMetadataFileSize(const unsigned char* head, std::size_t count);
