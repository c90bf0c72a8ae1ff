#pragma once
// Stand-in for the roaming application data known folder: $XDG_DATA_HOME when it is an absolute
// path, else $HOME/.local/share. Like the known folder, it exists when it is returned (it is
// created when missing); empty when neither variable gives an absolute path or it cannot be made.
#include <filesystem>

std::filesystem::path platformRoamingAppDataFolder();
