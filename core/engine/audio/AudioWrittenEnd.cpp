/*
 * Ties the audio demuxer slot to the shared rules for a file that is still being written. The
 * demuxer's end goes into the slot's written-end record, the stream's last sample is marked
 * against that record, and forgetOutdatedAudioEnd drops both together once the file has changed.
 * The end has to be noted before its last sample is marked, because markAudioStreamEnd reads the
 * unfinished flag from the record.
 */
#include "engine/audio/AudioWrittenEnd.h"

#include "engine/file/WrittenEnd.h"
#include "engine/state/AudioLifetimes.h"
#include "engine/state/NrFile.h"
#include "engine/state/WrittenEndRecord.h"
#include "foundation/Logger.h"

bool noteAudioDemuxerEnd(nr_file* file) {
    DemuxerSlot& slot = file->aud_format_ctx;
    return noteEndMet(slot.writtenEnd, *file, slot.ctx);
}

bool noteAudioPacketRead(nr_file* file, const AVPacket& packet, bool atWrittenEnd) {
    if (notePacketRead(file->aud_format_ctx.writtenEnd, *file, packet, atWrittenEnd)) return true;
    // An end noted unfinished before: every packet read at it ends the sound.
    return atWrittenEnd && audioEndUnfinished(file);
}

bool audioEndUnfinished(const nr_file* file) { return file->aud_format_ctx.writtenEnd.met.unfinished; }

bool soundPastEndMayBeAnswered(const nr_file* file) {
    return mayAnswer(file->aud_format_ctx.writtenEnd, AV_NOPTS_VALUE);
}

void markAudioStreamEnd(nr_file* file, std::int64_t lastSample) {
    AudioStreamState& audio = file->nr_audio_stream;
    audio.stream_end_sample = lastSample;
    // The sample is stored for a finished end too; only the message is held back. A repeated mark
    // at the same sample logs nothing while loggedEndSample still holds it.
    if (!audioEndUnfinished(file) || audio.loggedEndSample == lastSample) return;
    audio.loggedEndSample = lastSample;
    // With no sample before the end lastSample is -1, so the message names sample 0 as the first
    // one waited for.
    ZEL_LOG_INFO("[AUDIO] nr_file#{} reached an end of '{}' that is still being written ({} bytes); sound from "
                 "sample {} on waits until the file holds it",
                 file->id, stripExtendedPathPrefix(file->path), file->aud_format_ctx.writtenEnd.met.sizeAtEnd,
                 lastSample + 1);
}

bool forgetOutdatedAudioEnd(nr_file* file) {
    AudioStreamState& audio = file->nr_audio_stream;
    WrittenEndRecord& end = file->aud_format_ctx.writtenEnd;
    // Receives the end as it was met, so that the message can name the old size beside the size
    // the held file has now.
    EndMet before;
    switch (followEndMet(end, *file, &before)) {
        case EndMetNow::grownPast:
            ZEL_LOG_INFO("[AUDIO] nr_file#{} '{}' grew from {} to {} bytes past the end its sound reached; reading "
                         "the sound on from there",
                         file->id, stripExtendedPathPrefix(file->path), before.sizeAtEnd, file->heldFile.sizeNow());
            break;
        case EndMetNow::finished:
            ZEL_LOG_INFO("[AUDIO] nr_file#{} '{}' is at rest now; its sound's end is read again",
                         file->id, stripExtendedPathPrefix(file->path));
            break;
        case EndMetNow::unchanged:
            return false;
    }
    // Reached only when the end is outdated. The record and the stream's own end go together:
    // either one left behind would still describe the old end.
    forgetEndMet(end);
    resetAudioEndSeen(audio);
    // Nothing decoded since that end: the next read starts as a first read. A decoder restarted
    // since then reads on from where it is.
    if (audio.cursor == AV_NOPTS_VALUE) audio.last_seek_sample = AV_NOPTS_VALUE;
    return true;
}

NrResult soundNotYetWritten() { return notYetWrittenResult(); }

bool isSoundNotYetWritten(const NrResult& result) { return isNotYetWritten(result); }
