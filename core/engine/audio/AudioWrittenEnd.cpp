#include "engine/audio/AudioWrittenEnd.h"

#include "engine/file/WrittenEnd.h"
#include "engine/state/AudioLifetimes.h"
#include "engine/state/FileAtRest.h"
#include "engine/state/NrFile.h"
#include "foundation/Logger.h"

bool noteAudioDemuxerEnd(nr_file* file) {
    AudioEndSeen& end = file->nr_audio_stream.endSeen;
    end.sizeAtEnd = file->heldFile.sizeNow();
    end.unfinished = endMetIsWrittenEnd(*file, file->aud_format_ctx.ctx) && !fileAtRest(*file);
    return end.unfinished;
}

bool audioEndUnfinished(const nr_file* file) { return file->nr_audio_stream.endSeen.unfinished; }

void markAudioStreamEnd(nr_file* file, std::int64_t lastSample) {
    AudioStreamState& audio = file->nr_audio_stream;
    audio.stream_end_sample = lastSample;
    if (!audio.endSeen.unfinished || audio.endSeen.loggedEndSample == lastSample) return;
    audio.endSeen.loggedEndSample = lastSample;
    ZEL_LOG_INFO("[AUDIO] nr_file#{} reached an end of '{}' that is still being written ({} bytes); sound from "
                 "sample {} on waits until the file holds it",
                 file->id, stripExtendedPathPrefix(file->path), audio.endSeen.sizeAtEnd, lastSample + 1);
}

bool forgetOutdatedAudioEnd(nr_file* file) {
    AudioStreamState& audio = file->nr_audio_stream;
    const std::int64_t sizeAtEnd = audio.endSeen.sizeAtEnd;
    if (sizeAtEnd < 0) return false;
    const std::int64_t size = file->heldFile.sizeNow();
    if (size > sizeAtEnd) {
        ZEL_LOG_INFO("[AUDIO] nr_file#{} '{}' grew from {} to {} bytes past the end its sound reached; reading the "
                     "sound on from there",
                     file->id, stripExtendedPathPrefix(file->path), sizeAtEnd, size);
    } else if (!audio.endSeen.unfinished || !fileAtRest(*file)) {
        return false;
    } else {
        ZEL_LOG_INFO("[AUDIO] nr_file#{} '{}' is at rest now; its sound's end is read again",
                     file->id, stripExtendedPathPrefix(file->path));
    }
    resetAudioEndSeen(audio);
    // Nothing decoded since that end: the next read starts as a first read. A decoder restarted
    // since then reads on from where it is.
    if (audio.cursor == AV_NOPTS_VALUE) audio.last_seek_sample = AV_NOPTS_VALUE;
    return true;
}

NrResult soundNotYetWritten() { return notYetWrittenResult(); }

bool isSoundNotYetWritten(const NrResult& result) { return isNotYetWritten(result); }
