#pragma once
// Where the sound's records end: one function per lifetime starts every record of that lifetime
// afresh. The decode run ends with each move of the audio demuxer (to the stream's start, or onto
// an input opened anew); what the reads learned about the stream in one output format ends when
// another format is asked for or the file changed under them; the end the demuxer met ends when
// the file grew past it or finished. The decoder, the demuxer and the sound's place on the time
// line live as long as the object.
struct AudioStreamState;

// Since the last move: the packets queued, the resampler and what it holds, the silence owed at
// gaps and the samples dropped at overlaps, the decode position and the block decoded last.
void resetAudioSinceMove(AudioStreamState& audio);

// What the reads learned in their output format: where the stream's first block lay and its last
// sample, with the block decoded last. The next read starts as a first read.
void resetAudioReadStart(AudioStreamState& audio);

// The stream's last sample found at the end of the file the audio demuxer met (the end itself is
// the demuxer slot's record: WrittenEndRecord.h).
void resetAudioEndSeen(AudioStreamState& audio);
