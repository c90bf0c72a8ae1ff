#pragma once
// The C-style interface through which the importer opens, describes and closes media files.
#include <cstdint>
#include <string>

#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

// Creates the object and opens the container. The caller's pointer holds the object whenever it
// could be allocated, also when the open failed; it must be closed with CloseMediaFile.
NrResult OpenMediaFileHeaders(nr_file** file, NrFileStreamList* list, const char* path, NrOpenOptions options);
// Probes the streams and fills one header per video and audio stream, and the container name.
NrResult FindMediaStreamHeaders(nr_file* file, NrFileStreamList* list);
// Opens the decoders of the chosen video and audio streams (-1 for none) and hands the caller a
// copy of the header with the open options applied.
NrResult OpenMediaStreams(nr_file* file, NrFileHeader* header, std::int32_t audioStream, std::int32_t videoStream);
// Opens the video decoder on the container stream and fills the file's header from it.
NrResult openVideoStream(nr_file* file, std::int32_t streamIndex);
// Logs the [FILE] line and FFmpeg's description of the container.
void printFileDescription(nr_file* file);
// Appends FFmpeg's description of the container to the text.
NrResult getFileDescription(nr_file* file, std::string* text);
// Releases everything the object owns, frees it and nulls the caller's pointer.
void CloseMediaFile(nr_file** file);
bool audioModeDisabled(const NrOpenOptions& options);
// Applies the open options (size, alpha, rates, aspect, format, channels, range) to a copy of the
// opened streams' header.
NrResult applyOpenOptionsToHeader(const nr_file* file, NrFileHeader& header);
// The height that keeps the aspect of oldWidth x oldHeight at newWidth (and the reverse): at
// least 1, computed without overflow and kept within 32 bits.
std::int32_t scaledDimension(std::int32_t newSize, std::int32_t oldSize, std::int32_t oldOther);
