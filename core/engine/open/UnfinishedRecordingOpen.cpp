/*
 * Turns an open that failed into a message telling the user what to do with the file. The failure
 * passes through unchanged unless it is one of the container's own. In that case the file's index
 * state is read first, and whether the file is at rest then helps choose between the original
 * failure, a cut-short file and an unfinished recording. The message for an empty file is built
 * separately and inspects nothing.
 */
#include "engine/open/UnfinishedRecordingOpen.h"

#include <cstdint>

extern "C" {
#include <libavformat/avio.h>
}

#include "engine/file/HeldMediaFile.h"
#include "engine/file/Mp4FileEnd.h"
#include "engine/state/FileAtRest.h"

namespace {

// The failures the container or the libraries give a file they cannot read, not a system error, a
// changed file or a refused option.
bool containerFailure(const NrResult& failure) {
    // The details must equal the advice exactly, while the title need only begin the message:
    // rfind from position 0 can match nowhere else.
    return failure.details == unsupportedFileAdvice || failure.message.rfind(kUnexpectedIssueTitle, 0) == 0;
}

}  // namespace

Mp4IndexState mp4IndexState(const nr_file* file) {
    HeldBytes held(file->heldFile);
    // A file that is not held or cannot be opened counts as having no missing index, so a read
    // problem alone is not reported as an unfinished recording.
    if (!file->heldFile.held() || held.open(file->path, 4096) < 0) return Mp4IndexState::writtenOrNotMp4;
    return mp4IndexStateOf(byteContextReader(held.get()), avio_size(held.get()));
}

NrResult emptyFileResult(const std::string& path) {
    const char* shown = stripExtendedPathPrefix(path);
    return nrResultMessage(nrError, fmt::format("Failed to open file {}", shown),
                           fmt::format("{} is empty (0 bytes): it holds no picture or sound. If it is still being "
                                       "written, copied or downloaded, import it again once that is done; otherwise "
                                       "copy it again from where it came from.",
                                       shown));
}

namespace {

NrResult cutBeforeIndexResult(const std::string& path) {
    const char* shown = stripExtendedPathPrefix(path);
    return nrResultMessage(nrError, fmt::format("Failed to open file {}", shown),
                           fmt::format("{} is cut short: it ends inside its media data, before the index of its "
                                       "pictures that an MP4 or QuickTime file holds at its end. It may be a copy or "
                                       "download that did not finish: copy it again from where it came from. A "
                                       "recording cut short by a crash lacks its index for good: have it repaired "
                                       "first.",
                                       shown));
}

}  // namespace

NrResult unfinishedRecordingOr(const nr_file* file, NrResult failure) {
    if (file == nullptr || failure.ok() || !containerFailure(failure)) return failure;
    HeldFileIdentity now;
    if (!file->heldFile.identityNow(now)) return failure;
    const Mp4IndexState index = mp4IndexState(file);
    const bool indexMissing = index == Mp4IndexState::notWrittenYet;
    // A missing index settles the matter even for a file at rest. A cut inside the media data
    // counts only at rest: with cutBeforeIndex on a file still changing, control falls through to
    // the unfinished message.
    if (!indexMissing && fileAtRest(*file))
        return index == Mp4IndexState::cutBeforeIndex ? cutBeforeIndexResult(file->path) : failure;
    const char* shown = stripExtendedPathPrefix(file->path);
    // Without a missing index, this point is reached only when the file is not at rest, hence the
    // second reason.
    const char* why = indexMissing ? "its recorder writes the index of its pictures only when the recording stops"
                                   : "it was written moments ago, and its recorder has not yet written what is "
                                     "needed to read it";
    return nrResultMessage(nrError, fmt::format("Failed to open file {}", shown),
                           fmt::format("{} is a recording that is not finished: {}. Import it again once the "
                                       "recording has stopped. A recording cut short by a crash lacks that for "
                                       "good: have it repaired first.",
                                       shown, why));
}
