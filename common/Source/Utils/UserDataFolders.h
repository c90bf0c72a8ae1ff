#pragma once
// The user data folder (Corvantis/Zelkor under the user's roaming data folder) and its sub-folders,
// reached by two roads that name the same folder: the known-folder road (filesystem paths, empty on
// failure) and the user-home road (UTF-8 texts with '\' separators, OperationResult).
#include <filesystem>
#include <string>

#include "Utils/OperationResult.h"

// The user data folder, followed by the sub-folder when one is given; every missing level is
// created. Empty when the base folder is unavailable or a level cannot be created (a file in the
// way included). With an empty sub the path ends with a separator.
std::filesystem::path getAppDataFolder(std::string sub);

// Config.toml in the user data folder (the folders are created, the file is not); empty when the
// user data folder is unavailable.
std::filesystem::path getConfigFilePath();

// The Corvantis folder followed by CommonAppInfo's user-data sub-folder name (nothing while that
// is empty), every level created.
OperationResult getUserHomeFolder(std::string& out);
// The home folder's logs sub-folder (name, or "Logs" when name is empty), created when missing.
OperationResult getUserLogsFolder(std::string& out, const std::string& name);
OperationResult getUserCacheFolder(std::string& out);
OperationResult getUserPresetsFolder(std::string& out);
// The settings file of CommonAppInfo in the home folder: an empty folder of that name is removed,
// an existing file kept, else an empty file created.
OperationResult createIniFileIfMissing(std::string& out);
