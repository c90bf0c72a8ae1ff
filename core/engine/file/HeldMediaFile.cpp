#include "engine/file/HeldMediaFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "Adobe/cvHost.h"
#include "engine/file/FinishedEndMark.h"
#include "engine/file/HeadSignature.h"
#include "foundation/Logger.h"

const char* const unsupportedFileAdvice =
    "The file could either be broken or unsupported by Zelkor. Try to enable and check the log files for more "
    "information. If you'd like us to add support for this file, please let us know at "
    ZELKOR_CONTACT_ADDRESS;

namespace {

// Media may only be read from local files (and inline data); never from network addresses.
constexpr const char* mediaProtocolWhitelist = "file,crypto,data";

// The held file read up to a byte: the subfile protocol over the local file.
constexpr const char* wholeBoxesProtocols = "subfile,file";

AVDictionary* localProtocolsOnly(const char* whitelist = mediaProtocolWhitelist) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", whitelist, 0);
    return options;
}
// Opens the address into the handle's context (a new one when it holds none), local protocols only.
// FFmpeg frees the context when the open fails.
int openLocalInput(DemuxerHandle& demuxer, const std::string& url, const AVInputFormat* format,
                   const char* whitelist = mediaProtocolWhitelist) {
    AVDictionary* options = localProtocolsOnly(whitelist);
    AVFormatContext* context = demuxer.release();
    const int rc = avformat_open_input(&context, url.c_str(), format, &options);
    demuxer.reset(context);
    av_dict_free(&options);
    return rc;
}

// The bytes signed at each end of the file as first seen.
constexpr std::int64_t signatureSpan = 64 * 1024;

// The bytes [offset, offset + length) into `bytes`; false when they cannot all be read.
bool readBytes(int descriptor, std::int64_t offset, std::size_t length, unsigned char* bytes) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(descriptor, bytes + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The bytes [offset, offset + length); false when they cannot all be read.
bool readRange(int descriptor, std::int64_t offset, std::int64_t length, std::vector<unsigned char>& buffer) {
    buffer.resize(static_cast<std::size_t>(length));
    return readBytes(descriptor, offset, buffer.size(), buffer.data());
}

// The bytes of the file open as `descriptor`.
FileByteReader bytesOf(int descriptor) {
    return [descriptor](std::int64_t offset, unsigned char* bytes, std::size_t length) {
        return readBytes(descriptor, offset, length, bytes);
    };
}

bool signHead(int descriptor, std::int64_t length, std::uint64_t& signature) {
    std::vector<unsigned char> bytes;
    if (!readRange(descriptor, 0, length, bytes)) return false;
    signature = headSignature(bytes.data(), bytes.size());
    return true;
}

bool hashTail(int descriptor, std::int64_t start, std::int64_t end, std::uint64_t& hash) {
    std::vector<unsigned char> bytes;
    if (!readRange(descriptor, start, end - start, bytes)) return false;
    hash = headSignatureSeed;
    mixSignatureBytes(hash, bytes.data(), bytes.size());
    return true;
}

NrResult changedFileResult(const std::string& path) {
    const char* shown = stripExtendedPathPrefix(path);
    return nrResultMessage(nrError, fmt::format("File changed while open: {}", shown),
                           fmt::format("{} was written over after Zelkor opened it. Zelkor no longer reads it, so "
                                       "that picture and sound never come from two different files. Import the "
                                       "file again to use its new content.",
                                       shown));
}

}  // namespace

NrResult fileOpenFailure(const std::string& path, int errorCode) {
    const char* shown = stripExtendedPathPrefix(path);
    // FFmpeg's codes for system errors are -errno; its own codes (invalid data, no demuxer) are
    // far below.
    const int systemError = errorCode < 0 && errorCode > -4096 ? -errorCode : 0;
    if (systemError == 0)
        return nrResultMessage(nrError, fmt::format("Failed to open file {}", shown), unsupportedFileAdvice);
    return nrResultMessage(nrError, fmt::format("Failed to open file {}", shown),
                           fmt::format("The system could not open {}: {}.", shown,
                                       std::system_category().message(systemError)));
}

HeldMediaFile::~HeldMediaFile() { closeHeldFile(descriptor_); }

NrResult HeldMediaFile::hold(const std::string& path) {
    const char* shown = stripExtendedPathPrefix(path);
    const int descriptor = openHeldFile(path);
    if (descriptor < 0) return fileOpenFailure(path, descriptor);
    HeldFileMark mark;
    if (!heldFileIdentity(descriptor, mark.identity) || !mark.identity.regular) {
        closeHeldFile(descriptor);
        return nrResultMessage(nrError, fmt::format("Failed to open file {}", shown),
                               fmt::format("{} is {}, not a media file: only regular files can be imported.", shown,
                                           mark.identity.kind[0] != '\0' ? mark.identity.kind : "not a regular file"));
    }
    const std::int64_t size = mark.identity.size;
    mark.headLength = std::min(size, signatureSpan);
    mark.tailStart = std::max(mark.headLength, size - signatureSpan);
    if (!signHead(descriptor, mark.headLength, mark.head) || !hashTail(descriptor, mark.tailStart, size, mark.tail)) {
        closeHeldFile(descriptor);
        return fileOpenFailure(path, -EIO);
    }
    mp4Head_ = mp4FileHead(bytesOf(descriptor), size);
    closeHeldFile(descriptor_);
    descriptor_ = descriptor;
    mark_ = mark;
    checkedSize_ = size;
    checkedModifiedNs_ = mark.identity.modifiedNs;
    restWatch_ = restWatchOfFile(mark_, [&](const HeldFileMark& first) { return keepsBytesOf(first, size); });
    // Holding the file is a look at it: the watch counts from here.
    restWatch_->atRest(mark_.identity);
    return NrResult();
}

NrResult HeldMediaFile::confirmOpenedAs(const std::string& path, const AVInputFormat* format) {
    format_ = format;
    HeldFileIdentity named;
    if (held() && (!pathFileIdentity(path, named) || !sameHeldFile(named, mark_.identity)))
        return changedFileResult(path);
    return checkUnchanged(path);
}

bool HeldMediaFile::keepsBytesOf(const HeldFileMark& mark, std::int64_t size) const {
    if (size < mark.identity.size) return false;
    std::uint64_t head = 0, tail = 0;
    return signHead(descriptor_, mark.headLength, head) && head == mark.head &&
           hashTail(descriptor_, mark.tailStart, mark.identity.size, tail) && tail == mark.tail;
}

NrResult HeldMediaFile::checkUnchanged(const std::string& path) const {
    if (!held()) return NrResult();
    HeldFileIdentity now;
    if (!heldFileIdentity(descriptor_, now)) return changedFileResult(path);
    HeldFileIdentity checked = now;
    checked.size = checkedSize_.load();
    checked.modifiedNs = checkedModifiedNs_.load();
    if (fileStateUnchanged(checked, now)) return NrResult();
    // A recording still being written, or finished since, keeps the bytes first seen.
    if (!keepsBytesOf(mark_, now.size)) return changedFileResult(path);
    checkedSize_ = now.size;
    checkedModifiedNs_ = now.modifiedNs;
    return NrResult();
}

NrResult HeldMediaFile::checkSameFileAs(const HeldMediaFile& first, const std::string& path) const {
    if (first.held() && (!held() || !sameHeldFile(mark_.identity, first.mark_.identity)))
        return changedFileResult(path);
    return first.checkUnchanged(path);
}

NrResult HeldMediaFile::checkIsFile(const HeldFileMark& described, const std::string& path) const {
    if (!described.known() || !held()) return NrResult();
    HeldFileIdentity now;
    if (!heldFileIdentity(descriptor_, now)) return changedFileResult(path);
    // The file described, or a copy of exactly its bytes put in its place (restored from a backup,
    // saved again by rename unchanged): same size, same signatures at both ends.
    const bool sameFile = sameHeldFile(mark_.identity, described.identity);
    if (!sameFile && now.size != described.identity.size) return changedFileResult(path);
    if (!keepsBytesOf(described, now.size)) return changedFileResult(path);
    return NrResult();
}

bool HeldMediaFile::identityNow(HeldFileIdentity& identity) const {
    return held() && heldFileIdentity(descriptor_, identity);
}

std::int64_t HeldMediaFile::sizeNow() const {
    HeldFileIdentity now;
    return identityNow(now) ? now.size : -1;
}

bool HeldMediaFile::atRest(FinishedEndTest finishedEnd) const {
    HeldFileIdentity now;
    return !identityNow(now) || restWatch_->atRest(now) || fileEndsFinished(finishedEnd, heldBytes(), now.size);
}

FileByteReader HeldMediaFile::heldBytes() const { return bytesOf(descriptor_); }

bool HeldMediaFile::mp4EndsWithinBox() const { return mp4End_.endsWithinBox(heldBytes(), sizeNow()); }

std::int64_t HeldMediaFile::cutMp4WholeBoxesEnd() const { return mp4End_.cutWholeBoxesEnd(heldBytes(), sizeNow()); }

namespace {

void logOpenedAsWholeBoxes(const std::string& path, std::int64_t size, std::int64_t whole) {
    ZEL_LOG_INFO("[FILE] '{}' ends within a fragment ({} bytes); opened as the {} bytes of whole boxes before it",
                 stripExtendedPathPrefix(path), size, whole);
}

}  // namespace

int HeldMediaFile::openWholeMp4Boxes(DemuxerHandle& demuxer, const std::string& path, int failure) const {
    const std::int64_t whole = cutMp4WholeBoxesEnd();
    if (whole < 0) return failure;
    // FFmpeg's subfile protocol reads the held file up to that end, and ends there.
    const std::string url = fmt::format("subfile,,start,0,end,{},,:{}", whole, reopenUrl(path));
    demuxer.countReadsIn(readCount_);
    const int rc = openLocalInput(demuxer, url, format_, wholeBoxesProtocols);
    if (rc >= 0) logOpenedAsWholeBoxes(path, sizeNow(), whole);
    return rc >= 0 ? rc : failure;
}

std::string HeldMediaFile::reopenUrl(const std::string& path) const {
    return held() ? "file:" + heldFileReopenPath(descriptor_) : path;
}

namespace {
std::atomic<std::int64_t> demuxerOpens{0};
}  // namespace

std::int64_t HeldMediaFile::demuxersOpened() { return demuxerOpens.load(std::memory_order_relaxed); }

int HeldMediaFile::openFirstInput(DemuxerHandle& demuxer, const std::string& path) const {
    // An MP4 file: FFmpeg chooses the demuxer from the bytes the engine's input serves, the path
    // staying the demuxer's address (what the movie's references to other files are found from).
    if (mp4Head_ && held()) return openThroughKnownMp4Boxes(demuxer, path, path, nullptr);
    demuxerOpens.fetch_add(1, std::memory_order_relaxed);
    demuxer.countReadsIn(readCount_);
    return openLocalInput(demuxer, path, nullptr);
}

int HeldMediaFile::openInput(DemuxerHandle& demuxer, const std::string& path) const {
    if (mp4Head_ && held()) return openInputWithKnownMp4Boxes(demuxer, path);
    demuxerOpens.fetch_add(1, std::memory_order_relaxed);
    demuxer.countReadsIn(readCount_);
    const int rc = openLocalInput(demuxer, reopenUrl(path), held() ? format_ : nullptr);
    return rc < 0 && held() ? openWholeMp4Boxes(demuxer, path, rc) : rc;
}

namespace {

// Opens the held file through the engine's own input into the handle's context (a new one when it
// holds none), local protocols only for whatever the demuxer opens itself. FFmpeg frees the context
// when the open fails.
int openThroughInput(DemuxerHandle& demuxer, const std::shared_ptr<HeldFileInput>& input, const std::string& url,
                     const AVInputFormat* format) {
    if (!input->ok()) return input->error();
    AVFormatContext* context = demuxer.release();
    if (context == nullptr) context = avformat_alloc_context();
    if (context == nullptr) return AVERROR(ENOMEM);
    context->pb = input->context();
    AVDictionary* options = localProtocolsOnly();
    const int rc = avformat_open_input(&context, url.c_str(), format, &options);
    av_dict_free(&options);
    demuxer.reset(context);
    if (rc >= 0) demuxer.keepInput(input);
    return rc;
}

}  // namespace

int HeldMediaFile::openInputWithKnownMp4Boxes(DemuxerHandle& demuxer, const std::string& path) const {
    if (!held()) return openInput(demuxer, path);
    return openThroughKnownMp4Boxes(demuxer, path, reopenUrl(path), format_);
}

int HeldMediaFile::openThroughKnownMp4Boxes(DemuxerHandle& demuxer, const std::string& path, const std::string& url,
                                            const AVInputFormat* format) const {
    demuxerOpens.fetch_add(1, std::memory_order_relaxed);
    demuxer.countReadsIn(readCount_);
    std::int64_t learnt = 0;
    const FileByteReader read = heldBytes();
    knownMp4Boxes_->learn(
        [&](std::int64_t offset, unsigned char* bytes, std::size_t length) {
            learnt += static_cast<std::int64_t>(length);
            return read(offset, bytes, length);
        },
        sizeNow());
    readCount_->addClosedReader(learnt);
    const std::string file = heldFileReopenPath(descriptor_);
    const int rc = openThroughInput(demuxer, std::make_shared<HeldFileInput>(file, knownMp4Boxes_, -1), url, format);
    if (rc >= 0) return rc;
    // FFmpeg refuses a file cut within a fragment's moof: the whole boxes before it are read.
    const std::int64_t whole = cutMp4WholeBoxesEnd();
    if (whole < 0) return rc;
    const int retried = openThroughInput(demuxer, std::make_shared<HeldFileInput>(file, knownMp4Boxes_, whole), url, format);
    if (retried >= 0) logOpenedAsWholeBoxes(path, sizeNow(), whole);
    return retried >= 0 ? retried : rc;
}

int HeldMediaFile::openBytes(AVIOContext** input, const std::string& path, int blockBytes) const {
    AVDictionary* options = localProtocolsOnly();
    if (blockBytes > 0) av_dict_set_int(&options, "blocksize", blockBytes, 0);
    const int rc = avio_open2(input, reopenUrl(path).c_str(), AVIO_FLAG_READ, nullptr, &options);
    av_dict_free(&options);
    return rc;
}

void HeldMediaFile::closeBytes(AVIOContext** input) const {
    if (*input != nullptr) readCount_->addClosedReader((*input)->bytes_read);
    avio_closep(input);
}
