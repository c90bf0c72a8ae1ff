/*
 * One atomic, created on first use and starting as true, backs every call; a file's option is
 * checked before it.
 */
#include "engine/state/SeekingTableSwitch.h"

#include "engine/state/NrOpenOptions.h"

std::atomic<bool>& seekingTableSwitch() {
    static std::atomic<bool> enabled{true};
    return enabled;
}

bool exchangeSeekingTableSwitch(bool enabled) { return seekingTableSwitch().exchange(enabled); }

bool seekingTableEnabledFor(const NrOpenOptions& options) {
    if (options.seeking_table) return *options.seeking_table;
    return seekingTableSwitch().load();
}
