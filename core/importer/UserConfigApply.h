#pragma once
// Applies what of the user configuration can change while the host runs: the log level, the
// support frame telemetry switch, the frame cache and the seeking tables.
#include "foundation/ZelUserConfig.h"

void applyUserConfig(const ZelUserConfig& config);
