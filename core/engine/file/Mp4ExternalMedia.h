#pragma once
// A QuickTime reference movie: a track whose data reference names another file (a Mac alias or a
// URL) rather than this one, so that its samples lie there. FFmpeg does not follow such references
// (nor should it, for a file a user imports): the track's packets cannot be read.
#include <cstddef>
#include <optional>
#include <string>

struct AVIOContext;

// The file the first picture track's samples lie in, when its data reference names another file:
// the alias's absolute path, else its file name, or the URL; nothing when the pictures lie in this
// file or the movie box cannot be read. Reads the movie box from the input's start.
std::optional<std::string> externalPictureFile(AVIOContext* input);

// The same, from a movie box's body (its bytes after its header).
std::optional<std::string> externalPictureFileInMovie(const unsigned char* movie, std::size_t size);
