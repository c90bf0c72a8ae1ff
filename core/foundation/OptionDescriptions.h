#pragma once
// The process-wide table of Config.toml options: for each of the 15 keys, in file order, its typed
// default value with the comment lines written above it.
#include "foundation/ConfigTomlValue.h"

// One option: a TOML value (boolean, decimal integer or basic string) carrying its comment lines;
// each comment text begins with a blank and is written after "#".
using ConfigOptionDescription = ZelTomlValue;

// A TOML table holding one ConfigOptionDescription per key, in the order of Config.toml. Built on
// first use (thread-safe) and read-only afterwards.
const ZelTomlValue& defaultUserConfigTable();
