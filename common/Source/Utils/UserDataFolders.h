#pragma once
// The user data folder (Corvantis/Zelkor under the user's data folder) and its sub-folders.
#include <filesystem>
#include <string>

// The user data folder, followed by the sub-folder when one is given; every missing level is
// created. Empty when the base folder is unavailable or a level cannot be created.
std::filesystem::path getAppDataFolder(std::string sub);

// Config.toml in the user data folder (the folders are created, the file is not); empty when the
// user data folder is unavailable.
std::filesystem::path getConfigFilePath();
