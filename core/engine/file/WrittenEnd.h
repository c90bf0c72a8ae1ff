#pragma once
// A file may still be written to: a recording, a copy or a download in progress. Whatever the
// container, the file is taken as finished ("at rest") once its size and modification time have
// stayed unchanged for the settle time; until then, what a reader decoded from the bytes at the
// end it reached (where the writer has got to, the last data possibly cut short) is not answered.
#include <chrono>
#include <cstdint>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
}

#include "foundation/NrResult.h"
#include "platform/HeldFiles.h"

// How long a file must keep its size and modification time to be taken as finished. Recorders
// write every second or two; a writer quiet for longer has stopped.
inline constexpr std::chrono::seconds unfinishedEndSettleTime{10};

// Since when the size and modification time of one file have been seen unchanged: at rest by the
// modification time on this machine's wall clock, or, when that lies ahead of the clock, by how
// long this watch has seen them unchanged. Safe to ask from several threads.
class FileRestWatch {
public:
    bool atRest(const HeldFileIdentity& now) const;
    // The same, at the given readings of the two clocks.
    bool atRest(const HeldFileIdentity& now, std::chrono::system_clock::time_point wallNow,
                std::chrono::steady_clock::time_point steadyNow) const;

private:
    mutable std::mutex lock_;
    mutable std::int64_t size_ = -1;
    mutable std::int64_t modifiedNs_ = 0;
    mutable std::chrono::steady_clock::time_point since_{};
};

// Whether a demuxer has read up to the end of the bytes the file holds (it asked for more than
// there are): the packet it gives now, and every later one, may hold data cut short where the
// writer has got to. A demuxer that ends where its index ends has not.
bool demuxerReachedFileEnd(const AVFormatContext* demuxer);

// The answer for a picture or sound the file may not completely hold yet: code 3 without texts;
// the host asks again later.
NrResult notYetWrittenResult();
// Whether a read's result is that answer.
bool isNotYetWritten(const NrResult& result);
