#pragma once
// The one rest watch of a media file (at rest: WrittenEnd.h). Every decoding object that holds the
// file asks the same watch (the video, the sound, the open and the reference path of every clip), so
// that what one of them saw of the file counts for all; the watch outlives its holders while the
// file keeps its bytes, so that a clip opened later, or opened again after a quiet of the host,
// does not watch the file anew.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/file/HeldFileMark.h"
#include "platform/HeldFiles.h"

// Since when one file's size and modification time have been seen unchanged, and how far its
// modification times may lag this machine's clock (a share whose server's clock is behind or ahead).
// Every state seen bounds that lag from above: the file was written before it was seen. The file is
// at rest once known unchanged for the settle time:
// - until the watch has seen the file change, by its modification time, when that lies behind the
//   clock; one ahead of the clock tells nothing, and only the time the watch has seen it counts;
// - once it has seen the file change, by the time since it first saw the file as it is now, plus how
//   much older than the lag's bound the file's time said it was then. A growing file whose times lag
//   the clock is so never taken as finished before it has stayed unchanged for the settle time,
//   while one whose writer's clock agrees with ours is at rest when its time says so.
// A time set back before the file's writer could have written it (before a look that still saw the
// file as it was) comes from no clock but from a writer that set it (a copy keeping its source's
// time, once done): the file is then judged by that time, as one seen for the first time, and the
// time bounds no lag.
// Safe to ask from several threads.
class FileRestWatch {
public:
    bool atRest(const HeldFileIdentity& now) const;
    // The same, at the given readings of the two clocks.
    bool atRest(const HeldFileIdentity& now, std::chrono::system_clock::time_point wallNow,
                std::chrono::steady_clock::time_point steadyNow) const;

private:
    // Takes `now` as a state seen for the first time at these readings.
    void seeAnew(const HeldFileIdentity& now, std::chrono::nanoseconds age,
                 std::chrono::steady_clock::time_point steadyNow) const;

    mutable std::mutex lock_;
    mutable HeldFileIdentity seen_;  // the present state: its size and modification time
    mutable std::chrono::steady_clock::time_point since_{};  // when the present state was first seen
    mutable std::chrono::system_clock::time_point lastLook_{};  // the last look, which saw it too
    // How old the present state's time said it was when first seen (negative: ahead of the clock).
    mutable std::chrono::nanoseconds ageWhenSeen_{0};
    // The smallest such age of every state seen: no more than that lies between the file's clock
    // and ours.
    mutable std::chrono::nanoseconds lagBound_{0};
    mutable bool seenChange_ = false;
};

// The rest watch of the file `mark` holds (keyed by its device and file number), shared by every
// holder of that file in this process, and kept after the last one lets it go (for a bounded
// number of files). A watch kept for that key is taken only when `keepsBytesOf` tells that the file
// still holds the bytes first seen by the watch's first holder (passed in); else another file took
// the number and gets a watch of its own.
std::shared_ptr<FileRestWatch> restWatchOfFile(const HeldFileMark& mark,
                                               const std::function<bool(const HeldFileMark&)>& keepsBytesOf);
