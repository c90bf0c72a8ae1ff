// The exported decode telemetry interface: the thread's decode request, the store of published
// records with its layout check, the export table, and the records that real frame reads leave.
#include <dlfcn.h>

#include <thread>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "SessionTestSupport.h"
#include "TelemetryTestSupport.h"
#include "engine/decode/DecodePolicyContextBuilder.h"
#include "importer/DecodeTelemetryInterface.h"

using namespace telemetrytest;

namespace {

// Fields not set here keep their defaults. The id is the key under which the store files the
// record.
ZelkorFrameDecodeTelemetry recordOf(std::uint64_t id, const char* path, int frame) {
    ZelkorFrameDecodeTelemetry r;
    r.request_id = id;
    r.file_path = path;
    r.requested_frame = frame;
    r.backend_surface = std::string(100, 'b');  // longer than a short string, so copied by content
    return r;
}

}  // namespace

// The store is shared by the whole process, so the tests in this file use separate id ranges (9001
// and up here, 5001 and up for frame reads) and cannot take each other's records.
TEST(DecodeTelemetryInterface, StoreHandsEachRecordOutOnceAfterTheLayoutCheck) {
    ZelkorVHostPublishDecodeMetadata(recordOf(9001, "first.mp4", 1));
    ZelkorVHostPublishDecodeMetadata(recordOf(9001, "second.mp4", 2));  // replaces the first
    ZelkorFrameDecodeTelemetry out;
    struct LayoutCase {
        std::uint32_t version;
        std::uint64_t size;
    };
    // The cases break the version alone, the size alone and then both, so each half of the check
    // is proved separately. The typed function and its x form must refuse alike.
    for (const LayoutCase c : {LayoutCase{10, 688}, LayoutCase{11, 687}, LayoutCase{12, 696}}) {
        EXPECT_FALSE(ZelkorVHostTakeDecodeMetadata(9001, &out, c.version, c.size)) << c.version << " " << c.size;
        EXPECT_FALSE(xZelkorVHostTakeDecodeMetadata(9001, &out, c.version, c.size));
    }
    EXPECT_EQ(out.request_id, 0u);  // untouched by the refused takes
    // This success also shows that the six refused takes left the record in the store. A refusal
    // that erased it would fail here.
    ASSERT_TRUE(ZelkorVHostTakeDecodeMetadata(9001, &out, 11, 688));
    EXPECT_EQ(out.request_id, 9001u);
    EXPECT_EQ(out.file_path, "second.mp4");
    EXPECT_EQ(out.requested_frame, 2);
    EXPECT_EQ(out.backend_surface, std::string(100, 'b'));
    EXPECT_FALSE(ZelkorVHostTakeDecodeMetadata(9001, &out, 11, 688));  // taken once only

    // A take without an output erases the record; id 0 is never stored.
    ZelkorVHostPublishDecodeMetadata(recordOf(9002, "x.mkv", 3));
    // The record was published through the typed function and is taken through the x form, so both
    // must work on one store. The second take fails because the first erased the record even with
    // nowhere to copy it.
    EXPECT_TRUE(xZelkorVHostTakeDecodeMetadata(9002, nullptr, 11, 688));
    EXPECT_FALSE(xZelkorVHostTakeDecodeMetadata(9002, &out, 11, 688));
    ZelkorVHostPublishDecodeMetadata(recordOf(0, "none.mkv", 4));
    EXPECT_FALSE(ZelkorVHostTakeDecodeMetadata(0, &out, 11, 688));

    // Records are taken from any thread.
    ZelkorVHostPublishDecodeMetadata(recordOf(9003, "y.mkv", 5));
    bool taken = false;
    // The join comes before taken is read, so the plain bool needs no atomic.
    std::thread([&] { taken = ZelkorVHostTakeDecodeMetadata(9003, nullptr, 11, 688); }).join();
    EXPECT_TRUE(taken);
}

// The request is kept per thread. Running in a new thread gives a record that no earlier test has
// begun or ended, which the all-zero checks depend on.
TEST(DecodeTelemetryInterface, ThreadRequestBeginsAndEnds) {
    std::thread([] {
        ZelkorVHostDecodeRequest r = ZelkorVHostCurrentDecodeRequest();
        EXPECT_EQ(r.requestId, 0u);  // a new thread's record is all zero
        EXPECT_EQ(r.allowAuxiliary, 0);
        EXPECT_EQ(r.intent, 0);
        EXPECT_EQ(r.pixelFormat, 0u);

        // The typed form takes enum values; the pixel format reads back as its number, 10 for
        // VUYA.
        ZelkorVHostBeginDecodeRequest(77, true, decodeIntentScrub, ZelPixelFormat::VUYA);
        r = ZelkorVHostCurrentDecodeRequest();
        EXPECT_EQ(r.requestId, 77u);
        EXPECT_EQ(r.allowAuxiliary, 1);
        EXPECT_EQ(r.intent, decodeIntentScrub);
        EXPECT_EQ(r.pixelFormat, 10u);
        // Request 77 is still open on the outer thread, yet the inner thread sees id 0, so a
        // request is not inherited by threads started during it.
        std::thread([] { EXPECT_EQ(ZelkorVHostCurrentDecodeRequest().requestId, 0u); }).join();

        // End does not restore the state of a new thread: allowAuxiliary is 0 before the first
        // Begin but 1 after an End.
        ZelkorVHostEndDecodeRequest();
        r = ZelkorVHostCurrentDecodeRequest();
        EXPECT_EQ(r.requestId, 0u);
        EXPECT_EQ(r.allowAuxiliary, 1);  // End allows the auxiliary object again
        EXPECT_EQ(r.intent, 0);
        EXPECT_EQ(r.pixelFormat, 0u);

        // The x form takes the pixel format as a plain number. Passing false here also shows that
        // Begin overwrites the 1 left by the previous End.
        xZelkorVHostBeginDecodeRequest(78, false, decodeIntentThumbnail, 3);
        r = ZelkorVHostCurrentDecodeRequest();
        EXPECT_EQ(r.requestId, 78u);
        EXPECT_EQ(r.allowAuxiliary, 0);
        EXPECT_EQ(r.intent, decodeIntentThumbnail);
        EXPECT_EQ(r.pixelFormat, 3u);
        xZelkorVHostEndDecodeRequest();
        EXPECT_EQ(ZelkorVHostCurrentDecodeRequest().allowAuxiliary, 1);
    }).join();
}

TEST(DecodeTelemetryInterface, LibraryExportsTheInterface) {
    // RTLD_NOLOAD returns a handle only if the library is already in the process, so the functions
    // looked up are those of the loaded copy and not of a second one with its own state.
    void* library = dlopen(ZELKOR_CORE_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << dlerror();
    using U32 = std::uint32_t (*)();
    using U64 = std::uint64_t (*)();
    const auto version = reinterpret_cast<U32>(dlsym(library, "xZelkorVHostDecodeTelemetryAbiVersion"));
    const auto size = reinterpret_cast<U64>(dlsym(library, "xZelkorVHostDecodeTelemetryAbiSize"));
    const auto attempts = reinterpret_cast<U64>(dlsym(library, "zelkorHwDeviceCreationAttemptCount"));
    ASSERT_TRUE(version && size && attempts);
    EXPECT_EQ(version(), 11u);
    EXPECT_EQ(size(), 688u);
    // Holds only while nothing earlier in this process has counted a device creation attempt.
    EXPECT_EQ(attempts(), 0u);
    EXPECT_EQ(ZelkorVHostDecodeTelemetryAbiVersion(), 11u);
    // With the 688 checked above, this ties the reported size to the real struct. Adding or
    // resizing a field changes sizeof and so breaks the literal sizes passed to the takes in these
    // tests.
    EXPECT_EQ(ZelkorVHostDecodeTelemetryAbiSize(), sizeof(ZelkorFrameDecodeTelemetry));
    for (const char* name : {"xZelkorVHostBeginDecodeRequest", "xZelkorVHostEndDecodeRequest",
                             "xZelkorVHostTakeDecodeMetadata"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    // Gives back the reference dlopen added; the library stays loaded, so the later direct calls
    // remain valid.
    dlclose(library);

    // The deliverable exports the C names and the typed functions under their C++ signatures,
    // and nothing of the store behind them.
    const std::string deliverable = std::string(ZELKOR_BINARY_DIR) + "/bin/libZelkorAdobeBase.so";
    // Lists the defined dynamic symbols with C++ names demangled. It reads the built file from
    // disk, so that library must exist before the test runs.
    const zeltest::ProcessOutput table = zeltest::runProcess({"nm", "-DC", "--defined-only", deliverable});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    // Typed functions are matched by their full signature, so a changed parameter type fails. The
    // C names carry a leading space and a newline to match the whole symbol at the end of a line,
    // not part of a longer name.
    for (const char* name :
         {"ZelkorVHostBeginDecodeRequest(unsigned long, bool, DecodeRequestIntent, ZelPixelFormat)",
          "ZelkorVHostCurrentDecodeRequest()", "ZelkorVHostEndDecodeRequest()",
          "ZelkorVHostPublishDecodeMetadata(ZelkorFrameDecodeTelemetry const&)",
          "ZelkorVHostTakeDecodeMetadata(unsigned long, ZelkorFrameDecodeTelemetry*, unsigned int, unsigned long)",
          "ZelkorVHostDecodeTelemetryAbiVersion()", "ZelkorVHostDecodeTelemetryAbiSize()",
          " xZelkorVHostBeginDecodeRequest\n", " xZelkorVHostEndDecodeRequest\n", " xZelkorVHostTakeDecodeMetadata\n",
          " xZelkorVHostDecodeTelemetryAbiVersion\n", " xZelkorVHostDecodeTelemetryAbiSize\n",
          " zelkorHwDeviceCreationAttemptCount\n"})
        EXPECT_NE(table.out.find(name), std::string::npos) << name;
    EXPECT_EQ(table.out.find("storeDecodeTelemetry"), std::string::npos);
    EXPECT_EQ(table.out.find("writeFrameTelemetryJson"), std::string::npos);
}

TEST(DecodeTelemetryInterface, FrameReadsLeaveTheirRecordUnderTheRequestId) {
    sessiontest::FilePtr file = sessiontest::openFixture("fr_h264_opengop.mp4");
    ASSERT_TRUE(file);
    struct ReadCase {
        std::uint64_t id;
        int frame;
        const char* result;
    };
    // A seek forward, a step back across a keyframe, the next frame, and one past the end.
    const ReadCase cases[] = {{5001, 130, "ok"}, {5002, 77, "ok"}, {5003, 78, "ok"}, {5004, 300, "eof"}};
    // All reads finish before the first take, so the four records must be held side by side under
    // their own ids.
    for (const ReadCase& c : cases) readFrameUnderRequest(file.get(), c.frame, c.id);
    readFrameUnderRequest(file.get(), 10, 0);  // no id: nothing stored
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.frame);
        ZelkorFrameDecodeTelemetry r;
        ASSERT_TRUE(ZelkorVHostTakeDecodeMetadata(c.id, &r, 11, 688));
        EXPECT_EQ(r.request_id, c.id);
        EXPECT_EQ(r.file_path, file->path);
        EXPECT_EQ(r.nr_file_id, file->id);
        EXPECT_EQ(r.requested_frame, c.frame);
        EXPECT_EQ(r.result, c.result);
        // A read past the end still leaves a record with size, format and time filled in, but
        // output_frame is -1 and exact_match is 0. The conversion path is checked only for frames
        // that were delivered.
        const bool ok = std::string(c.result) == "ok";
        EXPECT_EQ(r.output_frame, ok ? c.frame : -1);
        EXPECT_EQ(r.exact_match, ok ? 1 : 0);
        EXPECT_EQ(r.width, 640);
        EXPECT_EQ(r.height, 360);
        EXPECT_EQ(r.output_format, static_cast<int>(ZelPixelFormat::BGRA_32));
        EXPECT_GT(r.total_ms, 0.0);
        if (ok) {
            EXPECT_EQ(r.convert_path, "cpu_sws_scale_frame");
        }
    }
    EXPECT_FALSE(ZelkorVHostTakeDecodeMetadata(0, nullptr, 11, 688));
}

TEST(DecodeTelemetryInterface, DownscaleFactorOfTheRequestedSize) {
    struct ScaleCase {
        int sourceWidth, sourceHeight, width, height, factor;
    };
    // The factor is the larger source-to-request ratio rounded down: 3840 / 1000 = 3.84 and 2160 /
    // 1080 = 2 give 3. For the upscale, 640 / 1280 = 0.5 is raised to 1.
    const ScaleCase cases[] = {
        {7680, 4320, 1920, 1080, 4},
        {3840, 2160, 1000, 1080, 3},  // the larger of the two axes
        {3840, 2160, 0, 1080, 1},     // no width asked: no factor
        {640, 360, 1280, 720, 1},     // upscale: at least 1
        {640, 360, 80, 45, 8},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // No decoder is opened; the policy needs only the size and pixel format set here. The
        // 10-bit format is the source of the expected sourceDepth.
        AVCodecContext* context = avcodec_alloc_context3(nullptr);
        ASSERT_NE(context, nullptr);
        context->width = c.sourceWidth;
        context->height = c.sourceHeight;
        context->pix_fmt = AV_PIX_FMT_YUV420P10LE;
        NrOpenOptions options;
        nr_file file(options);
        file.nr_video_stream.handles.codecContext = context;
        FrameRequest request;
        request.width = c.width;
        request.height = c.height;
        const DecodePolicyContext policy = makeDecodePolicyContext(&file, file.nr_video_stream, &request);
        EXPECT_EQ(policy.downscaleFactor, c.factor);
        EXPECT_EQ(policy.sourceDepth, 10);
        // The test owns the context and only lends it to the file. The pointer is cleared before
        // the free because file is destroyed later, at the end of the loop body, and must not find
        // a freed context.
        file.nr_video_stream.handles.codecContext = nullptr;
        avcodec_free_context(&context);
    }
}
