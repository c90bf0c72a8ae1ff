#pragma once
// Where the video decoder's records end: one function per lifetime starts every record of that
// lifetime afresh. A request's records start with each request; what decoding learned since the
// last move of the demuxer ends with each move (a seek, a flush) and with the decoder; the open
// decoder's records end with its close or reopen (decode/VideoDecoderClose.h). The records of the
// file's whole life (the decode position's forFile, the seeking table's groups, the hardware
// history, the conversion state) end with the file.
struct VideoDecoderState;

// The request's records: its status and the decode position's record of the request. At the start
// of every request (a frame read, the output format's lookup) and when a recovery runs the
// request's lookup again on a reopened decoder. The request's target is not among them: the
// request sets it, and every way out of the request and every close of the decoder clears it.
void resetRequestRecords(VideoDecoderState& state);

// Since the last move: the decode position's record since the move, the seeking table's current
// group and the recording boundary (its held packet freed).
void resetSinceMove(VideoDecoderState& state);

// The decoded pictures no longer show where decoding stands (no placed picture before the one
// that came out) while the demuxer did not move: the position since the move and the seeking
// table's current group start afresh; the recording boundary stays, as the packets go on from
// where they were.
void resetPositionInPlace(VideoDecoderState& state);

// The open decoder's records, once its handles and hardware are released: the negotiated
// hardware, a negotiation failure still pending, the run status, the cost averages and the
// log-once lines (the object's benchmark line stays written).
void resetOpenDecoderRecords(VideoDecoderState& state);
