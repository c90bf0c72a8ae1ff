// When a file counts as at rest: by its modification time on the wall clock, or, for a time
// ahead of the clock, by how long the watch has seen its size and time unchanged.
#include <gtest/gtest.h>

#include <chrono>

#include "engine/file/WrittenEnd.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

HeldFileIdentity identity(std::int64_t size, system_clock::time_point modified) {
    HeldFileIdentity file;
    file.size = size;
    file.modifiedNs = duration_cast<nanoseconds>(modified.time_since_epoch()).count();
    return file;
}

}  // namespace

TEST(FileRestWatch, AtRestByTheModificationTimeOrByTheTimeSeenUnchangedWhenThatLiesAhead) {
    const system_clock::time_point wall = system_clock::now();
    const steady_clock::time_point steady = steady_clock::now();
    struct Look {
        std::int64_t size;
        system_clock::duration modifiedFromNow;  // on the wall clock
        steady_clock::duration after;            // since the first look
        bool atRest;
    };
    const Look looks[] = {
        {1000, -(unfinishedEndSettleTime - 1s), 0s, false},  // written just now
        {1000, -(unfinishedEndSettleTime + 1s), 0s, true},   // left alone long enough
        {1000, 1h, 1s, false},                               // ahead of the clock: first seen
        {1000, 1h, unfinishedEndSettleTime, false},          // ... for the settle time less a second
        {1000, 1h, unfinishedEndSettleTime + 1s, true},      // ... for the settle time
        {2000, 1h, unfinishedEndSettleTime + 2s, false},     // grew: seen anew
        {2000, 1h, 2 * unfinishedEndSettleTime + 2s, true},  // ... and left alone again
    };
    FileRestWatch watch;
    for (const Look& look : looks)
        EXPECT_EQ(watch.atRest(identity(look.size, wall + look.modifiedFromNow), wall, steady + look.after), look.atRest)
            << look.size << " bytes, " << duration_cast<seconds>(look.after).count() << " s on";
}
