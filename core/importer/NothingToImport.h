#pragma once
// A file with neither picture nor sound (a subtitle, time-code or data stream alone, or text that
// FFmpeg reads as lyrics) has nothing the host can import: it is refused with one message that
// says what the file holds, and the host is answered imFileHasNoImportableStreams.
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "foundation/NrResult.h"

// True when the container has at least one video or audio stream.
bool holdsPictureOrSound(const AVFormatContext* container);
// The refusal of a file with nothing to import, logged.
NrResult nothingToImportResult(const AVFormatContext* container, const std::string& path);
// True for a result made by nothingToImportResult.
bool isNothingToImportResult(const NrResult& result);
