// Conversion sessions: creation from a source, refusals, the status a failed conversion still
// reports, the device a session holds, GetActualPixelFormat and the [CONVERT] line's identities.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/hwcontext.h>
}

#include "ReadOracle.h"
#include "SessionTestSupport.h"
#include "engine/open/ActualPixelFormat.h"
#include "engine/open/MediaFile.h"
#include "engine/state/NrFileRole.h"
#include "support/TestSupport.h"
#include "support/VulkanDriverPin.h"

// Runs frames from fixtures through a conversion session and checks the output status, the
// telemetry, the log lines and the session's own fields. A decode comes before each conversion,
// because DecodedFrame carries the picture, the stream facts and the telemetry from one stage to
// the next. Other tests call GetActualPixelFormat on an open file and then look at what the lookup
// did to the file's reads. The last test builds Vulkan frames by hand on two devices to see which
// one the session holds, and is skipped where no device can be created.
ZELTEST_VULKAN_LEAK_SUPPRESSIONS("")

using namespace sessiontest;

TEST(ConversionSession, CreatedFromSourceTakesTheFactsOfItsStream) {
    EXPECT_EQ(createConversionSession(nullptr), nullptr);
    // Drops whatever has been logged so far, so that the repeated null call alone decides whether
    // the check below finds a line.
    convtest::takeLoggedLines();
    EXPECT_EQ(createConversionSession(nullptr), nullptr);
    EXPECT_TRUE(convtest::takeLoggedLines().empty());

    FilePtr source = openFixture("h264_nob.mkv");
    ASSERT_TRUE(source);
    SessionPtr session(createConversionSession(source.get()));
    ASSERT_TRUE(session);
    EXPECT_NE(session->id, source->id);
    EXPECT_EQ(session->sourceId, source->id);
    EXPECT_EQ(session->path, source->path);
    // At creation only the identity and the path are known. The codec stays unset until a
    // conversion brings the stream facts of its decoded frame.
    EXPECT_EQ(session->stream.codecId, AV_CODEC_ID_NONE);  // named by each frame's decode stage
    const ConversionContext context = session->context();
    EXPECT_EQ(context.identity.sourceId, source->id);
    EXPECT_EQ(context.identity.contextId, session->id);
    EXPECT_EQ(context.identity.role, nrFileRoleConversion);
    // A session's context carries no codec context, so code that works from it must cope with null
    // here.
    EXPECT_EQ(context.source.codecContext, nullptr);
    // Sessions are numbered with the decoding objects, so the objects opened after one keep the
    // numbers their log lines always had.
    const nr_file next{NrOpenOptions{}};
    // Constructing an nr_file takes a number even though nothing is opened. If the session has
    // number 7, this object must get 8, so anything else numbered in between would fail the test.
    EXPECT_EQ(next.id, session->id + 1);

    // The conversion's [CONVERT] line names the source and the session in its role.
    DecodedFrame decoded;
    readDecodedFrame(source.get(), 4, {ZelPixelFormat::BGRA_32, 320, 240}, decoded);
    ASSERT_TRUE(decoded.result.ok());
    // Removes the lines of the decode, so the count below covers the one conversion only.
    convtest::takeLoggedLines();
    NrResult converted;
    convertOnSession(session.get(), decoded, {ZelPixelFormat::BGRA_32, 320, 240}, &converted);
    ASSERT_TRUE(converted.ok()) << converted.details;
    // These fields were filled by the conversion above from decoded.stream. They are compared with
    // the source's own stream parameters, so a fact lost between the two stages shows up here.
    EXPECT_EQ(session->streamIndex, source->nr_video_stream.handles.streamIndex);
    const AVCodecParameters* parameters = source->nr_video_stream.handles.stream->codecpar;
    EXPECT_EQ(session->stream.codecId, parameters->codec_id);
    EXPECT_EQ(session->stream.width, parameters->width);
    EXPECT_EQ(session->stream.height, parameters->height);
    EXPECT_EQ(session->stream.pixelFormat, parameters->format);
    // With source 3 and session 4 the line must begin "[CONVERT] source_nr_file#3
    // context_nr_file#4 context_role=conversion ". The closing space keeps a longer role name from
    // matching.
    const std::string expected = "[CONVERT] source_nr_file#" + std::to_string(source->id) + " context_nr_file#" +
                                 std::to_string(session->id) + " context_role=conversion ";
    int convertLines = 0;
    for (const auto& line : convtest::takeLoggedLines()) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (line.message.rfind("[CONVERT]", 0) != 0) continue;
        ++convertLines;
        EXPECT_EQ(line.message.rfind(expected, 0), 0u) << line.message;
    }
    // Without the count, the loop would also pass when no [CONVERT] line was logged at all.
    EXPECT_EQ(convertLines, 1);
}

TEST(ConversionSession, MissingInputIsRefusedAndLeavesTheRecord) {
    FilePtr source = openFixture("h264_nob.mkv");
    ASSERT_TRUE(source);
    SessionPtr session(createConversionSession(source.get()));
    DecodedFrame decoded;
    readDecodedFrame(source.get(), 0, {ZelPixelFormat::BGRA_32, 320, 240}, decoded);
    ASSERT_TRUE(decoded.result.ok());
    convtest::OutputBuffer buffer(ZelPixelFormat::BGRA_32, 320, 240);
    FrameRequest request = buffer.request(0);

    // Each row withholds one of the five required inputs. The sidecar is null in every row and is
    // not among them, as software frames have none.
    struct Missing {
        const char* name;
        bool session, stream, request, frame, telemetry;
    };
    const Missing cases[] = {{"session", false, true, true, true, true},
                             {"stream", true, false, true, true, true},
                             {"request", true, true, false, true, true},
                             {"frame", true, true, true, false, true},
                             {"telemetry", true, true, true, true, false}};
    for (const Missing& m : cases) {
        SCOPED_TRACE(m.name);
        ZelkorFrameDecodeTelemetry record;
        // A marker that shows whether a refusal wrote to the record. In the "telemetry" row the
        // record is not passed at all, so the other four rows carry this check.
        record.convert_path = "untouched";
        const NrResult out = convertDecodedFrameWithSession(
            m.session ? session.get() : nullptr, m.stream ? &decoded.stream : nullptr, m.request ? &request : nullptr,
            m.frame ? decoded.frame.get() : nullptr, nullptr, m.telemetry ? &record : nullptr);
        // All five refusals give the same code, message and details, so only the trace name tells
        // which input was withheld.
        EXPECT_EQ(out.code, nrError);
        EXPECT_EQ(out.message, "Zelkor unexpected issue");
        EXPECT_EQ(out.details, "failed convertDecodedFrameWithSession because input was null");
        EXPECT_EQ(record.convert_path, "untouched");
    }
}

TEST(ConversionSession, FailedConversionStillReportsItsStatus) {
    FilePtr source = openFixture("h264_nob.mkv");
    ASSERT_TRUE(source);
    SessionPtr session(createConversionSession(source.get()));
    DecodedFrame decoded;
    readDecodedFrame(source.get(), 2, {ZelPixelFormat::BGRA_32, 320, 240}, decoded);
    ASSERT_TRUE(decoded.result.ok());
    // A row too short for the picture: refused before anything is written.
    convtest::OutputBuffer buffer(ZelPixelFormat::BGRA_32, 320, 240, false, 320 * 4 - 4);
    // A row of 320 BGRA pixels needs 320 * 4 = 1280 bytes and the buffer above is set up with
    // 1276. The conversion therefore has to fail although session, stream and frame are all valid.
    FrameRequest request = buffer.request(0);
    // Known values from before the conversion: the path must be replaced, while the transfer time
    // must be kept and added to. A session that overwrote it with a smaller time of its own would
    // end below 1.5.
    decoded.telemetry.convert_path = "before";
    decoded.telemetry.transfer_ms = 1.5;
    const NrResult out = convertDecodedFrameWithSession(session.get(), &decoded.stream, &request,
                                                        decoded.frame.get(), nullptr, &decoded.telemetry);
    EXPECT_EQ(out.code, nrError);
    EXPECT_NE(decoded.telemetry.convert_path, "before");
    // A conversion refused before it chose a path leaves the session's path empty, and the
    // telemetry then says "unknown" instead of staying blank.
    EXPECT_EQ(decoded.telemetry.convert_path,
              session->request.convertPath.empty() ? "unknown" : session->request.convertPath);
    EXPECT_GE(decoded.telemetry.transfer_ms, 1.5);  // the session's transfer time is added
}

TEST(ConversionSession, GetActualPixelFormatNamesTheNaturalOutput) {
    struct FormatCase {
        const char* fixture;
        ZelPixelFormat expected;
    };
    // The answer is an output format, which need not share the stream's memory layout: the 4:2:2
    // 10-bit fixture gives packed V210 and the 4:4:4 one gives VUYA.
    const FormatCase cases[] = {{"h264_nob.mkv", ZelPixelFormat::YUV420P},
                                {"h264_422p10.mkv", ZelPixelFormat::V210_422P10U},
                                {"hevc_main10.mkv", ZelPixelFormat::YUV420P10U},
                                {"ffv1_444.mkv", ZelPixelFormat::VUYA},
                                {"flac_cover.flac", ZelPixelFormat::BGRA_32}};
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        FilePtr file = openFixture(c.fixture);
        ASSERT_TRUE(file);
        // Reset for each case, so a call that reports success without writing a format cannot pass
        // on the previous case's value.
        ZelPixelFormat format = ZelPixelFormat::NONE;
        NrResult out = GetActualPixelFormat(file.get(), &format);
        ASSERT_TRUE(out.ok()) << out.details;
        EXPECT_EQ(format, c.expected);
        EXPECT_FALSE(file->nr_video_stream.position.recordsSeekEvents());
    }

    ZelPixelFormat format = ZelPixelFormat::NONE;
    NrResult out = GetActualPixelFormat(nullptr, &format);
    EXPECT_EQ(out.code, nrError);
    EXPECT_EQ(out.details, "failed GetActualPixelFormat");
}

TEST(ConversionSession, GetActualPixelFormatKeepsLaterReadsExact) {
    // It moves the decoder back to the start behind the lookup; the next read must still be exact.
    FilePtr file = openFixture("fr_h264_opengop.mp4");
    FilePtr fresh = openFixture("fr_h264_opengop.mp4");
    ASSERT_TRUE(file && fresh);
    // Puts the decoder in the middle of the file before the lookup moves it. The second file never
    // sees a lookup and supplies the reference pictures.
    const readtest::ReadOutcome before = readtest::readDecoded(file.get(), 140);
    ASSERT_TRUE(before.result.ok());
    ZelPixelFormat format = ZelPixelFormat::NONE;
    NrResult out = GetActualPixelFormat(file.get(), &format);
    ASSERT_TRUE(out.ok());
    // Frame 141 would simply follow 140 if the decoder had stayed in place, 139 lies just behind
    // it and 60 far back. Both files read them in the same order.
    for (int n : {141, 139, 60}) {
        const readtest::ReadOutcome got = readtest::readDecoded(file.get(), n);
        const readtest::ReadOutcome want = readtest::readDecoded(fresh.get(), n);
        ASSERT_TRUE(got.result.ok() && want.result.ok());
        // The burned-in number proves that the right frame came back. The hash also catches a
        // right frame that was decoded with damage.
        EXPECT_EQ(got.burnedIn, n);
        EXPECT_EQ(got.md5, want.md5) << "frame " << n;
    }
}

TEST(ConversionSession, GetActualPixelFormatOfDecodedStillReadsNothing) {
    FilePtr file = openFixture("flac_cover.flac");
    ASSERT_TRUE(file);
    ZelPixelFormat format = ZelPixelFormat::NONE;
    NrResult out = GetActualPixelFormat(file.get(), &format);
    ASSERT_TRUE(out.ok());
    const std::int64_t packets = file->nr_video_stream.run.videoPacketsRead;
    // The first lookup must have read something, or the unchanged count below would prove nothing.
    ASSERT_GT(packets, 0);
    format = ZelPixelFormat::NONE;
    out = GetActualPixelFormat(file.get(), &format);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(format, ZelPixelFormat::BGRA_32);
    EXPECT_EQ(file->nr_video_stream.run.videoPacketsRead, packets);
}

TEST(ConversionSession, GetActualPixelFormatWithoutDecoderFails) {
    // Headers only: no decoder was opened, so there is nothing to read.
    nr_file* file = nullptr;
    NrFileStreamList list;
    NrResult opened = OpenMediaFileHeaders(&file, &list, zeltest::fixturePath("h264_nob.mkv").c_str(), NrOpenOptions{});
    ASSERT_TRUE(opened.ok());
    // Takes ownership of the raw pointer, so the file is closed on every way out from here.
    FilePtr owned(file);
    ZelPixelFormat format = ZelPixelFormat::NONE;
    NrResult out = GetActualPixelFormat(file, &format);
    EXPECT_EQ(out.code, nrError);
    EXPECT_EQ(format, ZelPixelFormat::NONE);
}

namespace {

// Gives up one reference; the buffer itself is freed with the last one. The call nulls only this
// local copy of the pointer.
struct BufferDeleter {
    void operator()(AVBufferRef* ref) const { av_buffer_unref(&ref); }
};
using BufferPtr = std::unique_ptr<AVBufferRef, BufferDeleter>;

// Every call creates a device context of its own, so two calls give distinct devices even on one
// GPU. Returns null when Vulkan offers none.
BufferPtr vulkanDevice() {
    AVBufferRef* device = nullptr;
    if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VULKAN, nullptr, nullptr, 0) < 0) return nullptr;
    return BufferPtr(device);
}

// An NV12 picture uploaded to a Vulkan frames context of the device. The upload may still read
// the software picture after it returns, so the caller keeps it alive.
convtest::FramePtr vulkanFrame(AVBufferRef* device, BufferPtr& frames, convtest::FramePtr& software) {
    software.reset(av_frame_alloc());
    software->format = AV_PIX_FMT_NV12;
    software->width = 64;
    software->height = 48;
    if (av_frame_get_buffer(software.get(), 0) < 0) return nullptr;
    // Fills whole rows, padding included: 48 rows of luma, then 48 / 2 = 24 rows of interleaved
    // chroma. Chroma 128 is neutral, so the picture is a flat grey.
    memset(software->data[0], 100, software->linesize[0] * 48);
    memset(software->data[1], 128, software->linesize[1] * 24);
    frames.reset(av_hwframe_ctx_alloc(device));
    auto* context = reinterpret_cast<AVHWFramesContext*>(frames->data);
    // The format is the hardware one and sw_format the pixel layout behind it. Both, and the size,
    // must be set before av_hwframe_ctx_init.
    context->format = AV_PIX_FMT_VULKAN;
    context->sw_format = AV_PIX_FMT_NV12;
    context->width = 64;
    context->height = 48;
    if (av_hwframe_ctx_init(frames.get()) < 0) return nullptr;
    convtest::FramePtr hardware(av_frame_alloc());
    // Also ties the frame to the frames context, through which its device can be found.
    if (av_hwframe_get_buffer(frames.get(), hardware.get(), 0) < 0) return nullptr;
    if (av_hwframe_transfer_data(hardware.get(), software.get(), 0) < 0) return nullptr;
    return hardware;
}

}  // namespace

TEST(ConversionSession, HoldsTheDeviceOfTheFramesItConverts) {
    BufferPtr first = vulkanDevice();
    BufferPtr second = vulkanDevice();
    if (!first || !second) GTEST_SKIP() << "no Vulkan device";
    FilePtr source = openFixture("h264_nob.mkv");
    ASSERT_TRUE(source);
    SessionPtr session(createConversionSession(source.get()));
    // Declared before the decoded frames and therefore destroyed after them, so the contexts and
    // software pictures outlast the hardware frames that use them.
    BufferPtr framesA, framesB;
    convtest::FramePtr uploadA, uploadB;
    DecodedFrame fromA, fromB, software;
    fromA.frame = vulkanFrame(first.get(), framesA, uploadA);
    fromB.frame = vulkanFrame(second.get(), framesB, uploadB);
    ASSERT_TRUE(fromA.frame && fromB.frame);
    // No decoder produced these frames, so the telemetry has to be marked as hardware decoded by
    // hand.
    fromA.telemetry.hw_decode = fromB.telemetry.hw_decode = 1;
    readDecodedFrame(source.get(), 0, {ZelPixelFormat::BGRA_32, 64, 48}, software);
    ASSERT_TRUE(software.result.ok());
    // A conversion needs stream facts, and the uploaded frames have none, so they borrow those of
    // a really decoded frame.
    fromA.stream = fromB.stream = software.stream;

    const OutputShape shape{ZelPixelFormat::BGRA_32, 64, 48};
    // A reference to the session's own pointer, so each check below sees its current value. The
    // conversions' results are not examined, only the device.
    const AVBufferRef* const& held = session->deviceRef;
    convertOnSession(session.get(), fromA, shape);
    ASSERT_NE(held, nullptr);
    // Compares the data pointers, because each reference to one device is a separate AVBufferRef.
    EXPECT_EQ(held->data, first->data);
    EXPECT_EQ(session->hardwareDecodeActive, 1);
    convertOnSession(session.get(), fromA, shape);
    EXPECT_EQ(held->data, first->data);
    convertOnSession(session.get(), fromB, shape);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->data, second->data);
    // A software frame has no device, and the session must let go of the old one instead of
    // keeping it.
    convertOnSession(session.get(), software, shape);
    EXPECT_EQ(held, nullptr);
}
