// When a file counts as at rest: by its modification time on the wall clock, or, for a time
// ahead of the clock, by how long the watch has seen its size and time unchanged.
#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>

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

// Looks at a file at moments after the first look, on both clocks alike.
namespace {

struct TimedLook {
    seconds at;  // since the first look
    std::int64_t size;
    seconds modified;  // the file's time, from the first look's wall clock
    bool atRest;
};

void expectLooks(const char* name, std::initializer_list<TimedLook> looks) {
    const system_clock::time_point wall = system_clock::now();
    const steady_clock::time_point steady = steady_clock::now();
    FileRestWatch watch;
    for (const TimedLook& look : looks)
        EXPECT_EQ(watch.atRest(identity(look.size, wall + look.modified), wall + look.at, steady + look.at),
                  look.atRest)
            << name << ": " << look.size << " bytes, " << look.at.count() << " s on";
}

}  // namespace

// Once the watch has seen a file change, the file is at rest only when it is known unchanged for the
// settle time: the times of a share whose clock lags ours say nothing of that, whereas those of a
// writer whose clock agrees with ours are believed; a time set back before the last look is the
// writer's own (a copy taking its source's time when done), and believed too.
TEST(FileRestWatch, ASeenChangeIsAtRestOnlyOnceKnownUnchangedForTheSettleTime) {
    const seconds settle = unfinishedEndSettleTime;
    expectLooks("times two minutes behind the clock",
                {
                    {0s, 1000, -120s, true},  // first seen: its time is all there is to go by
                    {1s, 2000, -119s, false},  // grew: seen anew
                    {settle, 2000, -119s, false},
                    {settle + 1s, 2000, -119s, true},  // the settle time since seen so
                    {settle + 2s, 3000, settle + 2s - 120s, false},  // grew again
                    {2 * settle + 1s, 3000, settle + 2s - 120s, false},
                    {2 * settle + 2s, 3000, settle + 2s - 120s, true},
                });
    expectLooks("times an hour ahead of the clock, growing",
                {
                    {0s, 1000, 3600s, false},
                    {2s, 2000, 3602s, false},
                    {settle + 1s, 2000, 3602s, false},
                    {settle + 2s, 2000, 3602s, true},
                });
    expectLooks("times on this machine's clock",
                {
                    {0s, 1000, 0s, false},  // just written
                    {1s, 2000, 1s, false},  // grew
                    {8s, 3000, 2s, false},  // grew, seen late
                    {12s, 3000, 2s, true},  // unchanged since its time says, though seen so for 4 s only
                    {13s, 4000, 13s, false},
                    {14s, 4000, -60s, true},  // set back by its writer
                });
    expectLooks("dated back anew before every look",
                {
                    {0s, 1000, 0s, false},
                    {1s, 2000, 1s, false},
                    {2s, 2000, 2s - settle - 1s, true},
                    {3s, 2000, 3s - settle - 1s, true},
                    {4s, 2000, 4s - settle - 1s, true},
                });
    expectLooks("a copy behind the clock that takes its source's time when done",
                {
                    {0s, 1000, -120s, true},
                    {1s, 2000, -119s, false},
                    {2s, 4000, -118s, false},
                    {3s, 4000, -3600s, true},
                });
}
