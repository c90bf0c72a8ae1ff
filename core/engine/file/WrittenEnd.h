#pragma once
// A file may still be written to: a recording, a copy or a download in progress. Whatever the
// container, the file is taken as finished ("at rest") once its size and modification time have
// stayed unchanged for the settle time; until then, what a reader decoded from the bytes at the
// end it reached (where the writer has got to, the last data possibly cut short) is not answered.
#include <chrono>
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/file/FileRestWatch.h"
#include "foundation/NrResult.h"
#include "platform/HeldFiles.h"

// How long a file must keep its size and modification time to be taken as finished. Recorders
// write every second or two; a writer quiet for longer has stopped.
inline constexpr std::chrono::seconds unfinishedEndSettleTime{10};

// Whether a file is at rest is what its one rest watch tells (FileRestWatch.h).

// Whether a demuxer has read up to the end of the bytes the file holds (it asked for more than
// there are): the packet it gives now, and every later one, may hold data cut short where the
// writer has got to. A demuxer that ends where its index ends has not. The written-end record
// (engine/state/WrittenEndRecord.h) answers from it where a packet or an end lies.
bool demuxerReachedFileEnd(const AVFormatContext* demuxer);
// Whether a demuxer stopped short of the file: its end-of-file flag is set, so that it reads
// nothing more until it is moved, while the file now holds bytes past those it read (it grew after
// the demuxer met its end, or after an opening pass read it whole). Such a demuxer's end is not
// the stream's.
bool demuxerStoppedShortOfFile(const AVFormatContext* demuxer);

// The answer for a picture or sound the file may not completely hold yet: code 3 without texts;
// the host asks again later.
NrResult notYetWrittenResult();
// Whether a read's result is that answer.
bool isNotYetWritten(const NrResult& result);
