/*
 * Has the host create a frame buffer and works out where its planes lie and how far apart their
 * rows are. createPPix checks the request, creates the buffer and lets fillPlanes pick one of
 * three readers by the format the table gives for the host code. A reader writes planes and
 * strides only after its checks have passed, and answers an error code otherwise. createPPix then
 * names the failed stage and disposes the buffer, so a caller owns a PPix only on imNoErr.
 */
#include "importer/PPixBuffer.h"

#include <cstddef>
#include <limits>

#include "importer/HostPixelFormatTable.h"
#include "importer/hostsdk/HostPixelFormats.h"
#include "importer/hostsdk/HostSelectors.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

constexpr std::int32_t kReadWrite = kHostPPixAccessReadWrite;

// The pixel limit is set to its maximum and no format is given, so what remains is FFmpeg's own
// bound on image dimensions. Both sizes must be at least 1 already, since a negative value would
// turn into a huge unsigned one.
bool sizeAddressable(std::int32_t width, std::int32_t height) {
    return av_image_check_size2(static_cast<unsigned>(width), static_cast<unsigned>(height),
                                std::numeric_limits<std::int64_t>::max(), AV_PIX_FMT_NONE, 0, nullptr) >= 0;
}

// A failure of the two-plane path: its step and the answer.
std::int32_t p010Failure(PPixBufferInfo& out, const char* detail, std::int32_t result) {
    out.detail = detail;
    return result;
}

// YUV 4:2:0 planar, three planes from the PPix 2 suite.
std::int32_t fillThreePlanes(const ClipHostSuites& suites, PPixBufferInfo& out) {
    if (suites.ppix2 == nullptr || suites.ppix2->getYUV420PlanarBuffers == nullptr) return imUnsupported;
    char* plane[3] = {};
    std::uint32_t stride[3] = {};
    const HostSuiteError error = suites.ppix2->getYUV420PlanarBuffers(out.ppix, kReadWrite, &plane[0], &stride[0],
                                                                      &plane[1], &stride[1], &plane[2], &stride[2]);
    if (error != kHostSuiteNoError) return error;
    // All three planes are checked before the first is stored. The host's strides are unsigned and
    // must fit the signed rowBytes.
    for (int i = 0; i < 3; ++i)
        if (plane[i] == nullptr || stride[i] == 0 || stride[i] > std::uint32_t(std::numeric_limits<std::int32_t>::max()))
            return imOtherErr;
    for (int i = 0; i < 3; ++i) {
        out.planes[i] = reinterpret_cast<std::uint8_t*>(plane[i]);
        out.rowBytes[i] = static_cast<std::int32_t>(stride[i]);
    }
    out.planeCount = 3;
    return imNoErr;
}

// P010: a 16-bit luma plane followed by the interleaved chroma plane in one buffer. The host may
// report row bytes 0; the stride is then inferred from the buffer size.
std::int32_t fillP010Planes(const ClipHostSuites& suites, PPixBufferInfo& out) {
    out.layout = "p010_contiguous";
    const HostPPixSuite* ppix = suites.ppix;
    const HostPPix2Suite* ppix2 = suites.ppix2;
    if (ppix2 == nullptr || ppix2->getSize == nullptr || ppix->getRowBytes == nullptr || ppix->getPixels == nullptr ||
        ppix->getBounds == nullptr)
        return p010Failure(out, "p010_acquire_suite", imUnsupported);

    std::int32_t reportedRowBytes = 0;
    char* pixels = nullptr;
    HostRect bounds{};
    std::uint64_t size = 0;
    // The host is asked in a fixed order and the first failure ends the path, with the host's own
    // code passed on and the step named in detail.
    if (HostSuiteError e = ppix->getRowBytes(out.ppix, &reportedRowBytes); e != kHostSuiteNoError)
        return p010Failure(out, "p010_get_row_bytes", e);
    if (HostSuiteError e = ppix->getPixels(out.ppix, kReadWrite, &pixels); e != kHostSuiteNoError)
        return p010Failure(out, "p010_get_pixels", e);
    if (HostSuiteError e = ppix->getBounds(out.ppix, &bounds); e != kHostSuiteNoError)
        return p010Failure(out, "p010_get_bounds", e);
    if (HostSuiteError e = ppix2->getSize(out.ppix, &size); e != kHostSuiteNoError)
        return p010Failure(out, "p010_get_size", e);

    // Widened to 64 bits before subtracting, so extreme bounds cannot overflow.
    const std::int64_t width = std::int64_t(bounds.right) - bounds.left;
    const std::int64_t height = std::int64_t(bounds.bottom) - bounds.top;
    // Stored before the checks, so a refused buffer still carries the figures the host reported.
    // layoutRowBytes is replaced by the stride in use on success.
    out.layoutRowBytes = reportedRowBytes;
    out.storageSize = size;
    out.layoutHeight = static_cast<std::int32_t>(height);
    if (pixels == nullptr || width <= 0 || height <= 0) return p010Failure(out, "p010_validate_metadata", imOtherErr);
    if (reportedRowBytes < 0) return p010Failure(out, "p010_negative_row_bytes", imOtherErr);

    const std::uint64_t lumaRows = static_cast<std::uint64_t>(height);
    // Rounded up for odd heights: 1080 luma rows have 540 chroma rows, 1081 have 541.
    const std::uint64_t chromaRows = (lumaRows + 1) / 2;
    std::uint64_t allRowsWithSlack = 0;
    if (__builtin_add_overflow(lumaRows, chromaRows, &allRowsWithSlack) ||
        __builtin_add_overflow(allRowsWithSlack, 1u, &allRowsWithSlack))
        return p010Failure(out, "p010_size_overflow", imOtherErr);

    std::uint64_t stride = static_cast<std::uint64_t>(reportedRowBytes);
    const bool inferred = reportedRowBytes == 0;
    if (inferred) {
        // The divisor is one row more than the two planes need. For height 1080 it is 1080 + 540 +
        // 1 = 1621, so a size of 6224640 bytes gives a stride of 3840. A size that does not divide
        // evenly is refused rather than rounded.
        stride = size / allRowsWithSlack;
        if (size % allRowsWithSlack != 0) return p010Failure(out, "p010_infer_row_bytes_remainder", imOtherErr);
    }
    // A 16-bit sample takes two bytes, so a width of 1920 needs a stride of at least 3840. The
    // upper bound keeps the cast to rowBytes exact.
    if (stride < 2 * static_cast<std::uint64_t>(width) || stride > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
        return p010Failure(out, "p010_infer_row_bytes_unsupported", imOtherErr);
    std::uint64_t lumaBytes = 0, chromaBytes = 0, totalBytes = 0;
    if (__builtin_mul_overflow(stride, lumaRows, &lumaBytes) || __builtin_mul_overflow(stride, chromaRows, &chromaBytes) ||
        __builtin_add_overflow(lumaBytes, chromaBytes, &totalBytes))
        return p010Failure(out, "p010_size_overflow", imOtherErr);
    // This matters for a stride the host reported; an inferred one fits by construction, having
    // been divided over an extra row.
    if (size < totalBytes) return p010Failure(out, "p010_validate_storage_size", imOtherErr);

    // Renamed only once the checks have passed, so a failed inference keeps the plain layout name.
    if (inferred) out.layout = "p010_contiguous_inferred_stride";
    auto* base = reinterpret_cast<std::uint8_t*>(pixels);
    out.planes[0] = base;
    // Chroma starts right after the last luma row: with stride 3840 and height 1080, at byte
    // 4147200. Both planes use the same stride.
    out.planes[1] = base + static_cast<std::ptrdiff_t>(lumaBytes);
    out.rowBytes[0] = out.rowBytes[1] = static_cast<std::int32_t>(stride);
    out.layoutRowBytes = static_cast<std::int32_t>(stride);
    out.planeCount = 2;
    return imNoErr;
}

// Every packed format: one plane.
std::int32_t fillOnePlane(const ClipHostSuites& suites, PPixBufferInfo& out) {
    // Used without a null test because createPPix has already refused a missing basic suite.
    const HostPPixSuite* ppix = suites.ppix;
    if (ppix->getRowBytes == nullptr || ppix->getPixels == nullptr) return imUnsupported;
    std::int32_t rowBytes = 0;
    char* pixels = nullptr;
    if (HostSuiteError e = ppix->getRowBytes(out.ppix, &rowBytes); e != kHostSuiteNoError) return e;
    if (HostSuiteError e = ppix->getPixels(out.ppix, kReadWrite, &pixels); e != kHostSuiteNoError) return e;
    // Row bytes of 0 are an error here; only the two-plane path infers a stride.
    if (pixels == nullptr || rowBytes <= 0) return imOtherErr;
    out.planes[0] = reinterpret_cast<std::uint8_t*>(pixels);
    out.rowBytes[0] = rowBytes;
    out.planeCount = 1;
    return imNoErr;
}

std::int32_t fillPlanes(const ClipHostSuites& suites, std::uint32_t hostFormat, PPixBufferInfo& out) {
    // NONE means the table has no row for the host code. A format without a case of its own is
    // read as a single plane, so a new planar format needs a case here.
    switch (zelFormatForHostFormat(hostFormat)) {
    case ZelPixelFormat::NONE: return imUnsupported;
    case ZelPixelFormat::YUV420P: return fillThreePlanes(suites, out);
    case ZelPixelFormat::YUV420P10U: return fillP010Planes(suites, out);
    default: return fillOnePlane(suites, out);
    }
}

void disposeCreated(const ClipHostSuites& suites, PPixBufferInfo& out) {
    // Does nothing when creation left no buffer, so the failure paths can call it without testing
    // first.
    if (out.ppix != nullptr && suites.ppix != nullptr && suites.ppix->dispose != nullptr) suites.ppix->dispose(out.ppix);
    out.ppix = nullptr;
}

}  // namespace

std::int32_t createPPix(const ClipHostSuites& suites, std::int32_t width, std::int32_t height, std::uint32_t hostFormat,
                        PPixBufferInfo& out) {
    // Cleared first, so nothing from an earlier use of the record survives, whichever path
    // returns.
    out = PPixBufferInfo{};
    // The tests for sizes below 1 must come before sizeAddressable, which casts to unsigned.
    if (width < 1 || height < 1 || hostFormat == PrPixelFormat_Invalid || !sizeAddressable(width, height)) {
        out.stage = "validate_request";
        return imOtherErr;
    }
    if (suites.ppixCreator == nullptr || suites.ppixCreator->createPPix == nullptr || suites.ppix == nullptr) {
        out.stage = "acquire_suite";
        return imUnsupported;
    }
    out.route = "ppix_creator";
    const HostRect bounds{0, 0, width, height};
    const HostSuiteError created = suites.ppixCreator->createPPix(&out.ppix, kReadWrite, hostFormat, &bounds);
    // The handle is tested as well as the code: success with a null PPix becomes imOtherErr, and a
    // handle set despite an error is disposed.
    if (created != kHostSuiteNoError || out.ppix == nullptr) {
        disposeCreated(suites, out);
        out.stage = "create_ppix";
        return created != kHostSuiteNoError ? created : imOtherErr;
    }
    const std::int32_t result = fillPlanes(suites, hostFormat, out);
    if (result != imNoErr) {
        // The two-plane path names its exact step; the other readers leave detail empty and get
        // the general name.
        out.stage = *out.detail != '\0' ? out.detail : "get_output_buffers";
        disposeCreated(suites, out);
    }
    return result;
}
