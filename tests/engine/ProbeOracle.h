#pragma once
// ffprobe, run as a child process, is the oracle of the media tests.
#include <string>
#include <vector>

#include <rapidjson/document.h>

struct ChildOutput {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program (searched on PATH) with the arguments and collects both outputs.
ChildOutput runChild(const std::vector<std::string>& argv);
// ffprobe -v error -of json <extra...> FILE, parsed.
rapidjson::Document probeJson(const std::string& path, const std::vector<std::string>& extra);
