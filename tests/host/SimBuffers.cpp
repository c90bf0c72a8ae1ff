// Frame buffer layouts of the simulated host, and the host's view of a delivered frame.
#include "host/SimPPixRecord.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

namespace simhost {

namespace {

// Rows are padded past a 64-byte boundary so that a writer that assumes tight rows shows.
int32_t paddedStride(int32_t rowSize) { return (rowSize + 63) / 64 * 64 + 64; }

// One entry per packed format of the host. bottomUp says that the first row in memory is the
// bottom row of the picture, which SimFrame::row undoes for readers.
struct PackedFormat {
    uint32_t code;
    int32_t bytesPerPixel;
    bool bottomUp;
};
// planLayout searches this table first. A format that is neither here nor in one of its later
// branches gets no planes, and makeBuffer then refuses it.
constexpr PackedFormat kPackedFormats[] = {
    {PrPixelFormat_BGRA_4444_8u, 4, true},   {PrPixelFormat_ARGB_4444_8u, 4, true},
    {PrPixelFormat_BGRX_4444_8u, 4, true},   {PrPixelFormat_VUYA_4444_8u, 4, true},
    {PrPixelFormat_VUYA_4444_8u_709, 4, true}, {PrPixelFormat_BGRA_4444_16u, 8, true},
};

// Appends a plane at the current end of the buffer and moves total past it, so the call order is
// the storage order. The caller must start with total at 0 and add at most three planes, the size
// of offsets.
void addPlane(BufferView& view, size_t offsets[3], size_t& total, int32_t rowSize, int32_t rows, int32_t stride)
{
    PlaneView& plane = view.planes[view.planeCount];
    plane.rowSize = rowSize;
    plane.rows = rows;
    plane.stride = stride;
    offsets[view.planeCount] = total;
    total += size_t(stride) * size_t(rows);
    ++view.planeCount;
}

// The layout with plane offsets from the buffer start and the buffer size.
BufferView planLayout(uint32_t format, int32_t width, int32_t height, size_t offsets[3], size_t& total)
{
    BufferView view;
    view.pixelFormat = format;
    view.width = width;
    view.height = height;
    total = 0;
    // An empty picture keeps planeCount at 0, which makeBuffer reads as failure.
    if (width <= 0 || height <= 0) {
        return view;
    }
    for (const PackedFormat& packed : kPackedFormats) {
        if (packed.code == format) {
            view.bottomUp = packed.bottomUp;
            const int32_t rowSize = width * packed.bytesPerPixel;
            addPlane(view, offsets, total, rowSize, height, paddedStride(rowSize));
            return view;
        }
    }
    // Chroma is halved rounding up, so an odd last column or row still has a sample: width 5 gives
    // 3.
    const int32_t chromaWidth = (width + 1) / 2;
    const int32_t chromaRows = (height + 1) / 2;
    if (format == PrPixelFormat_UYVY_422_8u_709) {
        // Each pair of pixels takes four bytes, and an odd width is stored as a full pair: width 5
        // gives 3 pairs and 12 bytes.
        const int32_t rowSize = chromaWidth * 4;
        addPlane(view, offsets, total, rowSize, height, paddedStride(rowSize));
    } else if (format == PrPixelFormat_V210_422_10u_709) {
        // Six pixels take 16 bytes and a partial group takes a whole one: width 1280 gives 214
        // groups and 3424 bytes.
        const int32_t rowSize = (width + 5) / 6 * 16;
        addPlane(view, offsets, total, rowSize, height, paddedStride(rowSize));
    } else if (isThreePlaneEightBit(format)) {
        addPlane(view, offsets, total, width, height, paddedStride(width));
        addPlane(view, offsets, total, chromaWidth, chromaRows, paddedStride(chromaWidth));
        addPlane(view, offsets, total, chromaWidth, chromaRows, paddedStride(chromaWidth));
    } else if (isTwoPlaneTenBit(format)) {
        // One block: the luma rows, then the interleaved chroma rows at the same stride, then one
        // spare row (the size then tells the stride when the row bytes are not reported).
        const int32_t stride = paddedStride(chromaWidth * 4);
        // The stride comes from the chroma row because it can be the longer one: at width 5 luma
        // needs 10 bytes and chroma 12. For 1920x1080 the stride is 3904, and the total is 3904 *
        // (1080 + 540 + 1) = 6328384.
        addPlane(view, offsets, total, width * 2, height, stride);
        addPlane(view, offsets, total, chromaWidth * 4, chromaRows, stride);
        total += size_t(stride);
    }
    return view;
}

}  // namespace

bool isTwoPlaneTenBit(uint32_t format)
{
    return format == PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_BIPLANAR_10u_as16u_709 ||
           format == PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_BIPLANAR_10u_as16u_709_FullRange;
}

bool isThreePlaneEightBit(uint32_t format)
{
    return format == PrPixelFormat_YUV_420_MPEG2_FRAME_PICTURE_PLANAR_8u_709 ||
           format == PrPixelFormat_YUV_420_MPEG2_FRAME_PICTURE_PLANAR_8u_709_FullRange ||
           format == PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_PLANAR_8u_709 ||
           format == PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_PLANAR_8u_709_FullRange;
}

// Gives the plane sizes and strides without allocating. The offsets are dropped, so the planes'
// data pointers are not set here.
BufferView hostBufferLayout(uint32_t pixelFormat, int32_t width, int32_t height)
{
    size_t offsets[3];
    size_t total = 0;
    return planLayout(pixelFormat, width, height, offsets, total);
}

// Returns null for an empty picture or an unknown format. Otherwise the caller owns the record
// until it is registered with the host.
HostPPixRecord* makeBuffer(uint32_t pixelFormat, int32_t width, int32_t height)
{
    size_t offsets[3] = {};
    size_t total = 0;
    BufferView view = planLayout(pixelFormat, width, height, offsets, total);
    if (view.planeCount == 0) {
        return nullptr;
    }
    auto* record = new HostPPixRecord;
    // The extra 64 bytes leave room to move the start up to a 64-byte boundary, a shift of at most
    // 63.
    record->storage.reset(new uint8_t[total + 64]);
    std::memset(record->storage.get(), kCanaryByte, total + 64);
    const uintptr_t start = reinterpret_cast<uintptr_t>(record->storage.get());
    // A start that is 16 past a boundary moves by 48. The outer remainder turns the 64 of an
    // aligned start into 0.
    record->base = record->storage.get() + ((64 - start % 64) % 64);
    // The size without the alignment slack. getSize reports it and paddingIntact checks up to it.
    record->storageSize = total;
    for (int p = 0; p < view.planeCount; ++p) {
        view.planes[p].data = record->base + offsets[p];
    }
    record->view = view;
    return record;
}

// Run when a spare buffer is handed out again, so that paddingIntact judges only the new writer.
// The picture bytes keep what the earlier frame left.
void restoreCanaryOutsidePicture(HostPPixRecord& record)
{
    // The planes lie one after the other from the buffer start; what follows the last one (the
    // spare row) is outside the picture too.
    uint8_t* end = record.base;
    for (int p = 0; p < record.view.planeCount; ++p) {
        const PlaneView& plane = record.view.planes[p];
        for (int y = 0; y < plane.rows; ++y) {
            uint8_t* row = plane.data + ptrdiff_t(y) * plane.stride;
            std::memset(row + plane.rowSize, kCanaryByte, size_t(plane.stride - plane.rowSize));
        }
        end = plane.data + ptrdiff_t(plane.rows) * plane.stride;
    }
    const uint8_t* storageEnd = record.base + record.storageSize;
    if (end < storageEnd) {
        std::memset(end, kCanaryByte, size_t(storageEnd - end));
    }
}

// ---- SimFrame ----

SimFrame::SimFrame(SimFrame&& other) noexcept { *this = std::move(other); }

// The move constructor runs this too, so ppix_ has to be null before it starts. Otherwise a buffer
// that was never held would be disposed.
SimFrame& SimFrame::operator=(SimFrame&& other) noexcept
{
    if (this != &other) {
        // The reference held so far is given back before it is overwritten, or it would stay in
        // the host's balance.
        if (ppix_ != nullptr) {
            SimHost::current().disposeBuffer(ppix_);
        }
        result = other.result;
        requestedFormat = other.requestedFormat;
        answeredFormat = other.answeredFormat;
        answeredWidth = other.answeredWidth;
        answeredHeight = other.answeredHeight;
        buffer = other.buffer;
        ppix_ = other.ppix_;
        // Only one frame may hold the reference, so the source is emptied and its destructor
        // disposes nothing.
        other.ppix_ = nullptr;
        other.buffer = BufferView{};
    }
    return *this;
}

// Goes through SimHost::current, which aborts without an active host, so a frame that holds a
// buffer must be destroyed before its host.
SimFrame::~SimFrame()
{
    if (ppix_ != nullptr) {
        SimHost::current().disposeBuffer(ppix_);
    }
}

// Counts y from the top of the picture in every format. In a bottom-up buffer of 1080 rows, y 0 is
// memory row 1079. Neither plane nor y is checked.
const uint8_t* SimFrame::row(int plane, int y) const
{
    const PlaneView& view = buffer.planes[plane];
    const int memoryRow = buffer.bottomUp ? view.rows - 1 - y : y;
    return view.data + ptrdiff_t(memoryRow) * view.stride;
}

// Joins the planes in order, rows from the top and without padding, so the result does not depend
// on stride or row direction.
std::vector<uint8_t> SimFrame::pictureBytes() const
{
    std::vector<uint8_t> bytes;
    for (int p = 0; p < buffer.planeCount; ++p) {
        for (int y = 0; y < buffer.planes[p].rows; ++y) {
            const uint8_t* start = row(p, y);
            bytes.insert(bytes.end(), start, start + buffer.planes[p].rowSize);
        }
    }
    return bytes;
}

std::string SimFrame::md5() const
{
    // Row by row from the buffer itself: the same bytes as pictureBytes without copying the frame.
    AVMD5* hash = av_md5_alloc();
    av_md5_init(hash);
    for (int p = 0; p < buffer.planeCount; ++p) {
        for (int y = 0; y < buffer.planes[p].rows; ++y) {
            av_md5_update(hash, row(p, y), size_t(buffer.planes[p].rowSize));
        }
    }
    uint8_t digest[16];
    av_md5_final(hash, digest);
    av_free(hash);
    static const char* const hex = "0123456789abcdef";
    std::string text;
    // High half of the byte first, giving 32 lowercase digits for the 16 bytes.
    for (uint8_t b : digest) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

// Tells whether the writer stayed inside the picture. A frame without a buffer counts as intact.
bool SimFrame::paddingIntact() const
{
    if (ppix_ == nullptr) {
        return true;
    }
    const HostPPixRecord& record = *ppix_;
    // The picture's byte ranges, one a row, in storage order; every byte between them (row padding,
    // the spare rows) must still be the canary.
    std::vector<std::pair<int64_t, int64_t>> picture;
    for (int p = 0; p < buffer.planeCount; ++p) {
        const PlaneView& plane = buffer.planes[p];
        const int64_t offset = plane.data - record.base;
        for (int y = 0; y < plane.rows; ++y) {
            const int64_t start = offset + int64_t(y) * plane.stride;
            picture.emplace_back(start, start + plane.rowSize);
        }
    }
    // The walk below looks at the gap before each range, which works only with ranges in rising
    // order.
    std::sort(picture.begin(), picture.end());
    const auto canaryFrom = [&](int64_t from, int64_t to) {
        // Clamping keeps the reads inside the storage. It also turns a range that ends before it
        // starts into an empty one, which passes.
        from = std::clamp<int64_t>(from, 0, int64_t(record.storageSize));
        to = std::clamp<int64_t>(to, from, int64_t(record.storageSize));
        return std::all_of(record.base + from, record.base + to, [](uint8_t b) { return b == kCanaryByte; });
    };
    // covered is the end of the picture bytes seen so far. With rows of 8 bytes at stride 128, the
    // second range starts at 128 and bytes 8 to 127 are checked.
    int64_t covered = 0;
    for (const auto& [start, end] : picture) {
        if (!canaryFrom(covered, start)) {
            return false;
        }
        covered = std::max(covered, end);
    }
    // The tail after the last row holds its padding and any spare row.
    return canaryFrom(covered, int64_t(record.storageSize));
}

}  // namespace simhost
