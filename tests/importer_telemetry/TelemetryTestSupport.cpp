/*
 * Points the process-wide telemetry writer at a temporary folder and judges what it wrote by
 * running jq as a child process. A capture turns the writer on, the test writes records or makes
 * tagged reads, and lines() turns it off and reads the file back. Since the switch is global,
 * captures must not overlap, and records written after lines() are not captured.
 */
#include "TelemetryTestSupport.h"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "SessionTestSupport.h"
#include "foundation/SupportFrameTelemetry.h"
#include "importer/DecodeTelemetryInterface.h"

namespace fs = std::filesystem;

namespace telemetrytest {

namespace {
// Also spelled out in the file name that file() builds, so the two must change together.
constexpr const char* hostLabel = "Telemetry Test";
}

TelemetryCapture::TelemetryCapture() {
    configureSupportFrameTelemetry(true, (dir_.path() / "Telemetry").string(), hostLabel);
}

TelemetryCapture::~TelemetryCapture() {
    if (on_) configureSupportFrameTelemetry(false, (dir_.path() / "Telemetry").string(), hostLabel);
}

fs::path TelemetryCapture::file() const { return dir_.path() / "Telemetry" / "Telemetry Test Frame Telemetry.ndjson"; }

std::vector<std::string> TelemetryCapture::lines() {
    // Switching off first puts the closing session_end line into the file before it is read.
    configureSupportFrameTelemetry(false, (dir_.path() / "Telemetry").string(), hostLabel);
    on_ = false;
    return readLines(file());
}

std::vector<std::string> readLines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

void expectValidNdjson(const fs::path& path) {
    const zeltest::ProcessOutput out = zeltest::runProcess({"jq", "-c", ".", path.string()});
    EXPECT_EQ(out.exitCode, 0) << path << ": " << out.err;
    // jq -c prints one line per JSON value, so two values on one line, or an empty line, make the
    // counts differ.
    EXPECT_EQ(std::count(out.out.begin(), out.out.end(), '\n'), static_cast<long>(readLines(path).size())) << path;
}

std::string jqField(const std::string& line, const std::string& filter) {
    const zeltest::ProcessOutput out = zeltest::runProcess({"jq", "-r", filter}, line + "\n");
    EXPECT_EQ(out.exitCode, 0) << line << "\n" << out.err;
    return out.out.substr(0, out.out.find('\n'));
}

NrResult readFrameUnderRequest(nr_file* file, int n, std::uint64_t requestId) {
    // Begin and end must enclose the read on the same thread, since the request id belongs to the
    // thread.
    ZelkorVHostBeginDecodeRequest(requestId, false, decodeIntentPlayback, ZelPixelFormat::BGRA_32);
    NrResult result;
    const AVCodecContext* context = file->nr_video_stream.handles.codecContext;
    sessiontest::readConverted(file, n, {ZelPixelFormat::BGRA_32, context->width, context->height}, &result);
    ZelkorVHostEndDecodeRequest();
    return result;
}

}  // namespace telemetrytest
