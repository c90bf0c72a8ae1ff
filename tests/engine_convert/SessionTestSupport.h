#pragma once
// Helpers of the conversion session tests: engine objects that close themselves, the one-step
// read into host buffers, and the split pipeline's two stages.
#include <memory>
#include <string>

#include "ConvertTestSupport.h"
#include "engine/convert/ConversionSession.h"
#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"
#include "engine/telemetry/FrameDecodeTelemetry.h"

namespace sessiontest {

struct FileCloser {
    void operator()(nr_file* file) const;
};
using FilePtr = std::unique_ptr<nr_file, FileCloser>;

struct SessionDestroyer {
    void operator()(ConversionSession* session) const { destroyConversionSession(session); }
};
using SessionPtr = std::unique_ptr<ConversionSession, SessionDestroyer>;

// Opens the file and its first video stream; threads above 0 sets the decoder's and the scaler's
// thread count (0 leaves the defaults).
FilePtr openFile(const std::string& path, int threads = 0);
// The same for a media fixture by name.
FilePtr openFixture(const std::string& name, int threads = 0);

struct OutputShape {
    ZelPixelFormat format = ZelPixelFormat::BGRA_32;
    int width = 0;
    int height = 0;
};

// The one-step read of frame n into fresh host buffers; the packed planes, empty on failure.
std::string readConverted(nr_file* file, int n, const OutputShape& shape, NrResult* result = nullptr);

// The first stage: the decoded frame, its hardware sidecar, the read's decode record and the
// stream the read names for the conversion.
struct DecodedFrame {
    NrResult result;
    convtest::FramePtr frame{av_frame_alloc()};
    convtest::FramePtr sidecar{av_frame_alloc()};
    ZelkorFrameDecodeTelemetry telemetry;
    DecodedFrameStream stream;
};
void readDecodedFrame(nr_file* file, int n, const OutputShape& shape, DecodedFrame& out);

// The second stage on the session; the packed planes, empty on failure.
std::string convertOnSession(ConversionSession* session, DecodedFrame& decoded, const OutputShape& shape,
                             NrResult* result = nullptr);

}  // namespace sessiontest
