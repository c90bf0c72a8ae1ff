#pragma once
// The media file a decoding object opened, held by descriptor for the object's whole life. Later
// demuxers of the object open this held file, never the path again, so that one object reads one
// file even after its path was renamed over, moved or deleted. A file written over in place keeps
// the descriptor but not the bytes: a change that is not a mere growth past the bytes first seen
// (or a Matroska, WAV, AVI or FLV recording finished by its recorder, see HeadSignature.h) is refused
// rather than read as the same media.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/file/DemuxerHandle.h"
#include "engine/file/FileByteReader.h"
#include "engine/file/FileReadCount.h"
#include "engine/file/FileRestWatch.h"
#include "engine/file/FinishedEndMark.h"
#include "engine/file/HeldFileMark.h"
#include "engine/file/Mp4KnownBoxes.h"
#include "engine/file/Mp4FileEnd.h"
#include "engine/file/WrittenEnd.h"
#include "foundation/NrResult.h"
#include "platform/HeldFiles.h"

// The details text of the engine's "unsupported file" failures.
extern const char* const unsupportedFileAdvice;

class HeldMediaFile {
public:
    HeldMediaFile() = default;
    ~HeldMediaFile();
    HeldMediaFile(const HeldMediaFile&) = delete;
    HeldMediaFile& operator=(const HeldMediaFile&) = delete;

    // Holds the path's file before anything reads it. Anything but a regular file (a named pipe,
    // a device, a folder) is refused at once, without waiting on it; a file that cannot be opened
    // is refused with the system's words for why.
    NrResult hold(const std::string& path);
    bool held() const { return descriptor_ >= 0; }
    // The first open of a media file: FFmpeg opens the path itself and chooses the demuxer, local
    // protocols only. A file that starts as an MP4 file does is read through the engine's own input
    // instead, as openInputWithKnownMp4Boxes reads it (FFmpeg's input would read through the media
    // data of every fragment while its demuxer looks for the next moof). FFmpeg's result code; the
    // handle holds the demuxer, or nothing on failure.
    int openFirstInput(DemuxerHandle& demuxer, const std::string& path) const;
    // Demuxers opened through openFirstInput and openInput so far, in this process: what opening
    // and describing a file costs.
    static std::int64_t demuxersOpened();
    // After FFmpeg opened the path itself: ok while the path still names the held file. Keeps
    // the demuxer FFmpeg chose for the later opens.
    NrResult confirmOpenedAs(const std::string& path, const AVInputFormat* format);
    // Ok while the bytes first seen are unchanged (the file may have grown past them, or been
    // finished by its recorder).
    NrResult checkUnchanged(const std::string& path) const;
    // Ok when this holds the file `first` holds, unchanged since `first` opened it.
    NrResult checkSameFileAs(const HeldMediaFile& first, const std::string& path) const;
    // Ok when this holds the file `described` marks, with the bytes it had then (grown or
    // finished by its recorder, as above), or another file with exactly those bytes (the same
    // size and signatures: a copy restored in its place); "File changed while open" otherwise.
    NrResult checkIsFile(const HeldFileMark& described, const std::string& path) const;
    // The held file as first seen.
    const HeldFileMark& mark() const { return mark_; }
    // The held file's identity now; false without a held file.
    bool identityNow(HeldFileIdentity& identity) const;
    // The held file's size now; -1 without a held file.
    std::int64_t sizeNow() const;
    // Whether the held file, as it is now, is at rest (WrittenEnd.h): its size and modification time
    // unchanged for the settle time, as the file's one rest watch tells (FileRestWatch.h), or its
    // end carrying the mark its container's writer leaves when it finishes the file, as
    // `finishedEnd` tells it (FinishedEndMark.h; none: no mark). True without a held file.
    bool atRest(FinishedEndTest finishedEnd) const;
    // Opens the held file with the demuxer of the first open, local protocols only. Without a held
    // file (an object not opened from a path) the path is opened. FFmpeg's result code; the
    // handle holds the demuxer, or nothing on failure. A context the caller allocated (with its
    // interrupt callback) may be passed in the handle: it is the one opened, or closed on failure.
    // An MP4 recording cut short within a fragment's moof, which FFmpeg refuses, is opened as the
    // whole boxes before it (openWholeMp4Boxes, in a context of its own). A file that starts as an
    // MP4 file does is opened through openInputWithKnownMp4Boxes: every demuxer of it reads the
    // top-level boxes from memory, the first to learn them having read them once.
    int openInput(DemuxerHandle& demuxer, const std::string& path) const;
    // After an open of the held file failed with `failure`: when the file starts as an MP4 file
    // does and ends within a top-level box (a recording still being written), opens the whole
    // boxes before that one, read as if the file ended there. FFmpeg's result code; `failure`
    // when the file is no such file or that open fails too.
    int openWholeMp4Boxes(DemuxerHandle& demuxer, const std::string& path, int failure) const;
    // Opens the held file as openInput does, for a demuxer opened anew on an MP4 recording that grew:
    // it reads through the engine's own input, which serves the top-level boxes known from the
    // opens before from memory (Mp4KnownBoxes.h; the boxes written whole since are learnt first),
    // so that its scan of the fragments reads from the file only those written since.
    int openInputWithKnownMp4Boxes(DemuxerHandle& demuxer, const std::string& path) const;
    // The bytes of the file kept in memory for the demuxers opened anew (memory counts).
    std::int64_t bytesKeptInMemory() const { return static_cast<std::int64_t>(knownMp4Boxes_->keptBytes()); }
    // Whether the MP4 file, as it is now, ends within a top-level box or with a moof without its
    // media data (a fragment written in part). The walk goes on from the whole boxes found before.
    bool mp4EndsWithinBox() const;
    // The held file's bytes without a demuxer (for scans that parse the container themselves),
    // local protocols only; blockBytes above 0 caps each read from the file (a scan that glances
    // at a few places reads less). FFmpeg's result code.
    int openBytes(AVIOContext** input, const std::string& path, int blockBytes = 0) const;
    // Closes bytes openBytes opened, counting what they read.
    void closeBytes(AVIOContext** input) const;
    // The bytes the demuxers and byte readers opened through this door have read from the file
    // and closed since (FileReadCount.h); a demuxer still open counts its own.
    std::int64_t bytesReadByClosedReaders() const { return readCount_->closedReaders(); }
    // The address later opens read: the held file, or the path without one.
    std::string reopenUrl(const std::string& path) const;
    // The held file as first seen, and a fingerprint of its first and last bytes then: together
    // they tell one file content from another.
    const HeldFileIdentity& identity() const { return mark_.identity; }
    std::uint64_t contentFingerprint() const { return mark_.head ^ (mark_.tail * 1099511628211ull); }

private:
    // The held file's bytes, read by descriptor.
    FileByteReader heldBytes() const;
    // Opens the held file through the engine's input that serves the known MP4 boxes (learning those
    // written whole since), as `url` for the demuxer, with `format` (nullptr: FFmpeg chooses it).
    int openThroughKnownMp4Boxes(DemuxerHandle& demuxer, const std::string& path, const std::string& url,
                                 const AVInputFormat* format) const;
    // Whether the held file, `size` bytes long now, still has the bytes `mark` signed.
    bool keepsBytesOf(const HeldFileMark& mark, std::int64_t size) const;
    // When the file starts as an MP4 file does and ends within a top-level box: where the whole
    // boxes before that one end; -1 otherwise.
    std::int64_t cutMp4WholeBoxesEnd() const;

    int descriptor_ = -1;
    HeldFileMark mark_;
    // Whether the held file starts as an MP4 or QuickTime file does (mp4FileHead).
    bool mp4Head_ = false;
    const AVInputFormat* format_ = nullptr;
    // The size and modification time last found unchanged, so that a grown file is checked once.
    mutable std::atomic<std::int64_t> checkedSize_{-1};
    mutable std::atomic<std::int64_t> checkedModifiedNs_{0};
    // The end of the held file as an MP4 file, as it grows.
    Mp4GrowingEnd mp4End_;
    // The top-level MP4 boxes that demuxers opened anew read from memory.
    std::shared_ptr<Mp4KnownBoxes> knownMp4Boxes_ = std::make_shared<Mp4KnownBoxes>();
    // The file's rest watch, shared with every other holder of the file.
    std::shared_ptr<const FileRestWatch> restWatch_;
    // What the readers opened through this door read, shared with their handles.
    std::shared_ptr<FileReadCount> readCount_ = std::make_shared<FileReadCount>();
};

// The failure of an open of `path`: the system's words for a system error (FFmpeg's code for it,
// or -errno), else the advice for a file that is broken or unsupported.
NrResult fileOpenFailure(const std::string& path, int errorCode);

// Bytes opened through HeldMediaFile::openBytes, closed (and counted) when the holder goes, however
// its scope ends (a scan that fails to allocate leaves no file open behind it).
class HeldBytes {
public:
    explicit HeldBytes(const HeldMediaFile& file) : file_(file) {}
    ~HeldBytes() { file_.closeBytes(&input_); }
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;

    // Opens the bytes (openBytes' result code).
    int open(const std::string& path, int blockBytes = 0) { return file_.openBytes(&input_, path, blockBytes); }
    AVIOContext* get() const { return input_; }

private:
    const HeldMediaFile& file_;
    AVIOContext* input_ = nullptr;
};
