#include "engine/file/HeldMediaFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "Adobe/cvHost.h"
#include "foundation/Logger.h"

const char* const unsupportedFileAdvice =
    "The file could either be broken or unsupported by Zelkor. Try to enable and check the log files for more "
    "information. If you'd like us to add support for this file, please let us know at "
    ZELKOR_CONTACT_ADDRESS;

namespace {

// Media may only be read from local files (and inline data); never from network addresses.
constexpr const char* mediaProtocolWhitelist = "file,crypto,data";

AVDictionary* localProtocolsOnly() {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", mediaProtocolWhitelist, 0);
    return options;
}
// The bytes fingerprinted at each end of the file as first seen.
constexpr std::int64_t fingerprintSpan = 64 * 1024;

void mixBytes(std::uint64_t& hash, const unsigned char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;  // FNV-1a
    }
}

// FNV-1a of [offset, offset + length); false when the bytes cannot all be read.
bool hashRange(int descriptor, std::int64_t offset, std::int64_t length, std::uint64_t& hash) {
    std::vector<unsigned char> buffer(static_cast<std::size_t>(length));
    std::int64_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(descriptor, buffer.data() + done, static_cast<std::size_t>(length - done),
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += got;
    }
    mixBytes(hash, buffer.data(), buffer.size());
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

HeldMediaFile::~HeldMediaFile() { closeHeldFile(descriptor_); }

NrResult HeldMediaFile::hold(const std::string& path) {
    const char* shown = stripExtendedPathPrefix(path);
    const int descriptor = openHeldFile(path);
    if (descriptor < 0)
        return nrResultMessage(nrError, fmt::format("Failed to open file {}", shown), unsupportedFileAdvice);
    HeldFileIdentity identity;
    if (!heldFileIdentity(descriptor, identity) || !identity.regular) {
        closeHeldFile(descriptor);
        return nrResultMessage(nrError, fmt::format("Failed to open file {}", shown),
                               fmt::format("{} is {}, not a media file: only regular files can be imported.", shown,
                                           identity.kind[0] != '\0' ? identity.kind : "not a regular file"));
    }
    closeHeldFile(descriptor_);
    descriptor_ = descriptor;
    identity_ = identity;
    fingerprint_ = fingerprint();
    checkedSize_ = identity.size;
    checkedModifiedNs_ = identity.modifiedNs;
    return NrResult();
}

NrResult HeldMediaFile::confirmOpenedAs(const std::string& path, const AVInputFormat* format) {
    format_ = format;
    HeldFileIdentity named;
    if (held() && (!pathFileIdentity(path, named) || !sameHeldFile(named, identity_))) return changedFileResult(path);
    return checkUnchanged(path);
}

std::uint64_t HeldMediaFile::fingerprint() const {
    std::uint64_t hash = 14695981039346656037ull;
    const std::int64_t size = identity_.size;
    const std::int64_t head = std::min(size, fingerprintSpan);
    const std::int64_t tailStart = std::max(head, size - fingerprintSpan);
    if (!hashRange(descriptor_, 0, head, hash) || !hashRange(descriptor_, tailStart, size - tailStart, hash)) return 0;
    return hash;
}

NrResult HeldMediaFile::checkUnchanged(const std::string& path) const {
    if (!held()) return NrResult();
    HeldFileIdentity now;
    if (!heldFileIdentity(descriptor_, now)) return changedFileResult(path);
    if (now.size == checkedSize_.load() && now.modifiedNs == checkedModifiedNs_.load()) return NrResult();
    // A file that only grew (a recording still being written) keeps the bytes first seen.
    if (now.size < identity_.size || fingerprint() != fingerprint_) return changedFileResult(path);
    checkedSize_ = now.size;
    checkedModifiedNs_ = now.modifiedNs;
    return NrResult();
}

NrResult HeldMediaFile::checkSameFileAs(const HeldMediaFile& first, const std::string& path) const {
    if (first.held() && (!held() || !sameHeldFile(identity_, first.identity_))) return changedFileResult(path);
    return first.checkUnchanged(path);
}

std::string HeldMediaFile::reopenUrl(const std::string& path) const {
    return held() ? "file:" + heldFileReopenPath(descriptor_) : path;
}

int HeldMediaFile::openFirstInput(AVFormatContext** context, const std::string& path) {
    AVDictionary* options = localProtocolsOnly();
    const int rc = avformat_open_input(context, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    return rc;
}

int HeldMediaFile::openInput(AVFormatContext** context, const std::string& path) const {
    AVDictionary* options = localProtocolsOnly();
    const std::string url = reopenUrl(path);
    const int rc = avformat_open_input(context, url.c_str(), held() ? format_ : nullptr, &options);
    av_dict_free(&options);
    return rc;
}

int HeldMediaFile::openBytes(AVIOContext** input, const std::string& path, int blockBytes) const {
    AVDictionary* options = localProtocolsOnly();
    if (blockBytes > 0) av_dict_set_int(&options, "blocksize", blockBytes, 0);
    const int rc = avio_open2(input, reopenUrl(path).c_str(), AVIO_FLAG_READ, nullptr, &options);
    av_dict_free(&options);
    return rc;
}
