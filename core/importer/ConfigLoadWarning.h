#pragma once
// The warning the user sees after the importer loaded Config.toml.
#include <string>

#include "foundation/ZelUserConfig.h"

// The text for a load's status and what that load did with the file (lastConfigFileReport of this
// thread): a file reset or created says so; a file left as it is names itself and why. Empty for a
// load that went well, and for a cause already told in this process: a file that stays unreadable
// would otherwise warn at every clip.
std::string configLoadWarning(ConfigLoadStatus status);
