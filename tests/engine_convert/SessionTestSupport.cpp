/*
 * Opens files for the session tests and produces converted frames in two ways. readConverted makes
 * the one-step read, while readDecodedFrame followed by convertOnSession splits the work, with
 * DecodedFrame carrying the state between them. Both ways return packed output bytes, or an empty
 * string on failure, so tests can compare them directly.
 */
#include "SessionTestSupport.h"

#include "ReadOracle.h"
#include "engine/read/FrameRead.h"
#include "support/TestSupport.h"

namespace sessiontest {

void FileCloser::operator()(nr_file* file) const { readtest::closeFile(file); }

// A thread count of zero or less keeps the default options. A failed open records a test failure
// and returns null, so callers still have to check.
FilePtr openFile(const std::string& path, int threads) {
    NrOpenOptions options;
    if (threads > 0) {
        options.threads = threads;
        options.conversion_threads = threads;
    }
    std::string error;
    nr_file* file = readtest::openForRead(path, options, &error);
    EXPECT_NE(file, nullptr) << path << ": " << error;
    return FilePtr(file);
}

FilePtr openFixture(const std::string& name, int threads) { return openFile(zeltest::fixturePath(name).string(), threads); }

namespace {

FrameRequest requestFor(convtest::OutputBuffer& buffer) { return buffer.request(0); }

}  // namespace

std::string readConverted(nr_file* file, int n, const OutputShape& shape, NrResult* result) {
    convtest::OutputBuffer buffer(shape.format, shape.width, shape.height);
    FrameRequest request = requestFor(buffer);
    NrResult r = readNrVideoFrame(file, &request, n);
    const bool ok = r.ok();
    if (result != nullptr) *result = std::move(r);
    return ok ? buffer.packed() : std::string();
}

void readDecodedFrame(nr_file* file, int n, const OutputShape& shape, DecodedFrame& out) {
    // Only size and format are set, as this stage gets no output buffer.
    FrameRequest request;
    request.width = shape.width;
    request.height = shape.height;
    request.format = static_cast<std::int32_t>(shape.format);
    // Empties both frames for reuse; a sidecar left from an earlier read would be converted with
    // the new picture.
    av_frame_unref(out.frame.get());
    av_frame_unref(out.sidecar.get());
    out.result = readNrVideoFrameDecodedImpl(file, &request, n, out.frame.get(), out.sidecar.get(), &out.telemetry);
    // Taken straight after the read, before a reopen can change the file's stream.
    out.stream = decodedFrameStreamOf(*file);
}

std::string convertOnSession(ConversionSession* session, DecodedFrame& decoded, const OutputShape& shape,
                             NrResult* result) {
    convtest::OutputBuffer buffer(shape.format, shape.width, shape.height);
    FrameRequest request = requestFor(buffer);
    // The sidecar frame object exists even when unused, so an empty first buffer marks it as
    // absent.
    AVFrame* sidecar = decoded.sidecar->buf[0] != nullptr ? decoded.sidecar.get() : nullptr;
    NrResult r = convertDecodedFrameWithSession(session, &decoded.stream, &request, decoded.frame.get(), sidecar,
                                                &decoded.telemetry);
    const bool ok = r.ok();
    if (result != nullptr) *result = std::move(r);
    return ok ? buffer.packed() : std::string();
}

}  // namespace sessiontest
