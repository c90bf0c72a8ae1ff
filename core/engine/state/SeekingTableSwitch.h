#pragma once
// The process-wide switch of the keyframe seeking tables (on unless the configuration disables
// them). A file's own seeking_table option, when present, decides instead.
#include <atomic>

struct NrOpenOptions;

std::atomic<bool>& seekingTableSwitch();
// Stores a new value and returns the previous one.
bool exchangeSeekingTableSwitch(bool enabled);
// The switch as it applies to one file.
bool seekingTableEnabledFor(const NrOpenOptions& options);
