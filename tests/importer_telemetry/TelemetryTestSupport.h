#pragma once
// Helpers of the telemetry tests: the process-wide support telemetry writer pointed at a test
// folder, jq as the JSON oracle, and frame reads tagged with a request id.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"
#include "support/TestSupport.h"

namespace telemetrytest {

// Turns the process-wide support telemetry writer on into a fresh folder; lines() switches it
// off and returns the lines of its newest file.
class TelemetryCapture {
public:
    TelemetryCapture();
    ~TelemetryCapture();
    std::filesystem::path file() const;
    std::vector<std::string> lines();

private:
    zeltest::TempDir dir_;
    bool on_ = true;
};

std::vector<std::string> readLines(const std::filesystem::path& path);

// jq reads every line of the file as JSON: the exit code is 0 and one compact line comes out per
// input line.
void expectValidNdjson(const std::filesystem::path& path);

// jq -r of the filter on one line (the first output line).
std::string jqField(const std::string& line, const std::string& filter);

// One converted read of frame n (bgra32 at the source size) under the thread's decode request id.
NrResult readFrameUnderRequest(nr_file* file, int n, std::uint64_t requestId);

}  // namespace telemetrytest
