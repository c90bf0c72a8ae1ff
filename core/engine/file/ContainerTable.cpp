/*
 * Holds a constant table that ties FFmpeg demuxer names to what the engine must know of each
 * container, and looks rows up in it. A lookup takes the name from the opened context and walks
 * the rows in order, testing each row's list first by whole entries, then by endings. The first
 * row that matches is returned by reference; a miss gives a shared row of defaults, so callers
 * always get a row. Nothing here changes after compilation.
 */
#include "engine/file/ContainerTable.h"

#include <string_view>

#include "engine/file/AviFile.h"
#include "engine/file/FfmpegHelpers.h"
#include "engine/file/FlvFile.h"
#include "engine/file/MatroskaFile.h"
#include "engine/file/Mp4FileEnd.h"
#include "engine/file/MxfFile.h"
#include "engine/file/WaveFile.h"

namespace {

using enum ContainerKind;
using enum HeldLengthSource;

// The initialisers must name the fields in the order ContainerRow declares them. A field left out
// keeps its default: the wav row, for instance, has heldLength `stated`.
constexpr ContainerRow rows[] = {
    {.kind = matroska,
     .demuxers = "matroska",
     .demuxing = {.matroskaLengthRules = true, .wholePacketsOnly = true, .picturesTimedEach = true},
     .finishedEnd = matroskaEndsFinished,
     .signHead = signMatroskaHead,
     .heldLength = lastCluster},
    {.kind = flv,
     .demuxers = "flv,live_flv",
     .demuxing = {.picturesTimedEach = true, .flvTags = true},
     .finishedEnd = flvEndsFinished,
     .signHead = signFlvHead,
     .heldLength = lastPackets},
    {.kind = wav, .demuxers = "wav", .finishedEnd = waveEndsFinished, .signHead = signWaveHead},
    {.kind = mp4,
     .demuxers = "mov",
     .demuxing = {.editListOffset = true},
     .finishedEnd = mp4EndsFinished,
     .heldLength = openingIndex},
    {.kind = avi,
     .demuxers = "avi",
     .demuxing = {.decodeTimesOnly = true},
     .finishedEnd = aviEndsFinished,
     .signHead = signAviHead,
     .heldLength = lastPackets,
     .placeholderFrameCounts = true,
     .soundEntriesUnmarked = true},
    {.kind = mxf,
     .demuxers = "mxf",
     .finishedEnd = mxfEndsFinished,
     .signHead = signMxfHead,
     .heldLength = indexedPartitions},
    {.kind = asf, .demuxers = "asf", .heldLength = lastPackets},
    {.kind = mp3, .demuxers = "mp3", .heldLength = headerFrames},
    {.kind = mpegProgramStream, .demuxers = "mpeg", .demuxing = {.mpegClock = true, .programStream = true}},
    {.kind = mpegTransportStream, .demuxers = "mpegts", .demuxing = {.mpegClock = true}},
    {.kind = ogg, .demuxers = "ogg", .demuxing = {.lengthFromLastGranule = true}},
    {.kind = gif, .demuxers = "gif", .demuxing = {.picturesTimedEach = true, .animationDelays = true}},
    {.kind = apng, .demuxers = "apng", .demuxing = {.picturesTimedEach = true, .animationDelays = true}},
    {.kind = imageFiles, .demuxers = "image2", .demuxing = {.imageFiles = true}},
    {.kind = imagePipe, .demuxers = "image2pipe,*_pipe", .demuxing = {.imageFiles = true, .pipedImages = true}},
};

constexpr ContainerRow otherContainer{};

// Whether the demuxer's whole name ends with the ending an entry "*end" of the list gives (and is
// longer than it).
bool nameEndsAsListed(const AVFormatContext* container, std::string_view list) {
    const std::string_view name = container->iformat->name != nullptr ? container->iformat->name : "";
    for (std::size_t start = 0; start <= list.size();) {
        // The last entry has no comma after it, so the end is clamped to the list's size. With
        // "image2pipe,*_pipe" the second entry spans 11 to 17, and the next start, 18, ends the
        // loop.
        const std::size_t end = std::min(list.find(',', start), list.size());
        const std::string_view entry = list.substr(start, end - start);
        // For "*_pipe", "png_pipe" matches (8 characters against 5), while a demuxer named just
        // "_pipe" does not.
        if (entry.starts_with('*') && name.size() > entry.size() - 1 && name.ends_with(entry.substr(1))) return true;
        start = end + 1;
    }
    return false;
}

bool rowNames(const ContainerRow& row, const AVFormatContext* container) {
    return demuxerNameMatches(container, row.demuxers) || nameEndsAsListed(container, row.demuxers);
}

}  // namespace

std::span<const ContainerRow> containerRows() { return rows; }

const ContainerRow& containerRowOf(const AVFormatContext* container) {
    if (container == nullptr || container->iformat == nullptr) return otherContainer;
    // Entries are compared whole, so the "image2" row does not catch "image2pipe".
    for (const ContainerRow& row : rows)
        if (rowNames(row, container)) return row;
    return otherContainer;
}
