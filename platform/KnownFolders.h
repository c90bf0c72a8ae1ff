#pragma once
// Stand-ins for the roaming application data known folder and for %USERPROFILE%\AppData\Roaming.
// Both are $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share, so the two roads to
// the user data folder name the same folder.
#include <filesystem>
#include <optional>
#include <string>

// The known folder. Like the known folder, it exists when it is returned (it is created when
// missing); empty when neither variable gives an absolute path or it cannot be made.
std::filesystem::path platformRoamingAppDataFolder();

// The user's roaming folder as the user-profile road reaches it: nullopt when the variables that
// name it are missing (as a missing USERPROFILE), else its path text, created when missing.
std::optional<std::string> platformUserRoamingFolder();
