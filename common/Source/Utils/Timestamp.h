#pragma once
// The file-name time stamp of the log export.
#include <string>

// The local time now as "%Y-%m-%d_%H-%M-%S", for example 2026-03-02_09-05-03.
std::string makeTimestamp();
