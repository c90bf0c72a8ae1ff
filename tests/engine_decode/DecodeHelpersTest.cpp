// The pure rules of the decode path: the hardware MJPEG field test, the CUDA JPEG refusal, the
// candidate names and the device-creation error texts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decode/MjpegFieldPacket.h"
#include "engine/file/FfmpegHelpers.h"
#include "engine/decode/StreamComponentOpening.h"
#include "gpu/HardwareDeviceCache.h"

namespace {

// A JPEG start: SOI, an APP0 segment, then a start-of-frame segment with the given height.
std::vector<std::uint8_t> jpegWithFrameHeight(int height, std::uint8_t marker = 0xC0) {
    std::vector<std::uint8_t> data{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00};
    // The height goes in high byte first: 359 is written as 0x01, 0x67.
    const std::vector<std::uint8_t> sof{0xFF, marker, 0x00, 0x11, 0x08, static_cast<std::uint8_t>(height >> 8),
                                        static_cast<std::uint8_t>(height & 0xFF), 0x01, 0x00};
    data.insert(data.end(), sof.begin(), sof.end());
    return data;
}

// Three quarters of 480 is 360, so 359 counts as a field and 360 does not. A height of 0 is no
// field either, and 0xC4 is not a start-of-frame marker, so the 240 behind it must be ignored.
TEST(DecodeHelpers, MjpegFieldTestTripsBelowThreeQuartersOfTheStreamHeight) {
    struct Case {
        int frameHeight;
        int streamHeight;
        std::uint8_t marker;
        bool field;
    };
    for (const Case& c : {Case{240, 480, 0xC0, true}, Case{359, 480, 0xC2, true}, Case{360, 480, 0xC0, false},
                          Case{480, 480, 0xC0, false}, Case{0, 480, 0xC0, false}, Case{240, 480, 0xC4, false}}) {
        SCOPED_TRACE(c.frameHeight);
        const std::vector<std::uint8_t> data = jpegWithFrameHeight(c.frameHeight, c.marker);
        EXPECT_EQ(isMjpegFieldPacket(data.data(), static_cast<int>(data.size()), c.streamHeight), c.field);
    }
    const std::vector<std::uint8_t> notJpeg{0x00, 0x00, 0x01, 0xB3, 0x00};
    EXPECT_FALSE(isMjpegFieldPacket(notJpeg.data(), 5, 480));
    // Ends before the height bytes, so the answer has to be false without reading beyond the five
    // bytes given.
    const std::vector<std::uint8_t> truncated{0xFF, 0xD8, 0xFF, 0xC0, 0x00};
    EXPECT_FALSE(isMjpegFieldPacket(truncated.data(), 5, 480));
    EXPECT_FALSE(isMjpegFieldPacket(nullptr, 0, 480));
}

// An empty text means that CUDA may take the stream. The message itself says that
// ZELKOR_ALLOW_ANY_CUDA_MJPEG=1 bypasses the refusal, so these expectations presume that the
// variable is not set.
TEST(DecodeHelpers, CudaRefusesJpegsNvdecCannotDecode) {
    AVCodecParameters* p = avcodec_parameters_alloc();
    p->codec_id = AV_CODEC_ID_MJPEG;
    p->profile = 0xC0;
    p->format = AV_PIX_FMT_YUVJ420P;
    p->width = 640;
    p->height = 480;
    EXPECT_EQ(cudaMjpegDenial(p), "");
    // Only the profile changes from the accepted parameters; the message prints it in decimal,
    // 0xC2 as 194.
    p->profile = 0xC2;
    EXPECT_EQ(cudaMjpegDenial(p),
              "CUDA cannot decode this JPEG (progressive JPEG, profile=194 pix_fmt=yuvj420p 640x480); it decodes on the "
              "CPU (ZELKOR_ALLOW_ANY_CUDA_MJPEG=1 bypasses)");
    // The accepted profile is restored so that the size is the one remaining reason.
    p->profile = 0xC0;
    p->width = p->height = 48;
    EXPECT_EQ(cudaMjpegDenial(p),
              "CUDA cannot decode this JPEG (smaller than NVDEC's 64x64 minimum, profile=192 pix_fmt=yuvj420p 48x48); it "
              "decodes on the CPU (ZELKOR_ALLOW_ANY_CUDA_MJPEG=1 bypasses)");
    // The size is still 48x48, so the chroma reason has to be named even though the picture is
    // also too small.
    p->format = AV_PIX_FMT_YUV440P;
    EXPECT_NE(cudaMjpegDenial(p).find("chroma layout NVDEC does not decode"), std::string::npos);
    avcodec_parameters_free(&p);
}

// Several spellings lead to FFmpeg device types, and a name without a mapping gives
// AV_HWDEVICE_TYPE_NONE. In the error text an empty name becomes "GPU" and code 0 adds nothing
// after it; a backend without a display name of its own is shown as it was given.
TEST(DecodeHelpers, CandidateNamesAndErrorTexts) {
    EXPECT_EQ(deviceTypeForCandidate("nvdec"), AV_HWDEVICE_TYPE_CUDA);
    EXPECT_EQ(deviceTypeForCandidate("d3d11"), AV_HWDEVICE_TYPE_D3D11VA);
    EXPECT_EQ(deviceTypeForCandidate("vk"), AV_HWDEVICE_TYPE_VULKAN);
    EXPECT_EQ(deviceTypeForCandidate("dxva2"), AV_HWDEVICE_TYPE_DXVA2);
    EXPECT_EQ(deviceTypeForCandidate("metal"), AV_HWDEVICE_TYPE_NONE);
    EXPECT_EQ(describeHwaccelError("cuda", AVERROR(ENOMEM)), "CUDA: Cannot allocate memory");
    EXPECT_EQ(describeHwaccelError("", 0), "GPU");
    EXPECT_EQ(hardwareBackendDisplayName("opencl"), "opencl");
}

}  // namespace

// Demuxers carry name lists ("matroska,webm", "mov,mp4,m4a,..."): any of their names may match.
TEST(DecodeHelpers, DemuxerNamesMatchAnyNameOfTheDemuxerList) {
    struct Case {
        const char* demuxer;
        const char* names;
        bool matches;
    };
    for (const Case& c : {Case{"matroska", "matroska", true}, Case{"webm", "matroska", true},
                          Case{"mp4", "mov", true}, Case{"mpegts", "mpeg,mpegts", true},
                          Case{"mpeg", "mpeg,mpegts", true}, Case{"matroska", "mov", false},
                          Case{"mp4", "mpeg,mpegts", false}}) {
        SCOPED_TRACE(std::string(c.demuxer) + " in " + c.names);
        // Only iformat is filled in. The context is never opened and the demuxer belongs to
        // FFmpeg, so nothing has to be freed.
        AVFormatContext context{};
        // The lookup takes one name and returns the demuxer with its whole list: "webm" leads to
        // "matroska,webm", which then matches "matroska". The names argument can be a list as
        // well, so one common name is enough.
        context.iformat = av_find_input_format(c.demuxer);
        ASSERT_NE(context.iformat, nullptr);
        EXPECT_EQ(demuxerNameMatches(&context, c.names), c.matches);
    }
    EXPECT_FALSE(demuxerNameMatches(nullptr, "matroska"));
}
