#pragma once
// The frame rate a stream's picture times lie on. A variable-rate stream (a screen capture that
// leaves out frames while the screen is still, a phone clip whose first picture is held) averages
// to a rate whose frames pass over most of its pictures, and a rate estimated from a short stretch
// of millisecond times is one no camera writes; the grid of a standard rate that every picture lies
// on shows each picture at some frame, the frames between pictures holding the last one.
#include <cstdint>
#include <span>

extern "C" {
#include <libavutil/rational.h>
}

// True when every time lies, within one tick of the time base (the rounding of the writer; half a
// tick where a frame spans fewer than four), on a frame of the rate laid from the first time, no two
// on the same frame, and a frame spans at least two ticks. The times are sorted in place.
bool timesLieOnRateGrid(std::int64_t* times, std::int32_t count, AVRational timeBase, AVRational rate);

// How many frames of the rate's grid between the first time and the last hold none, when the times
// lie on that grid (as above); -1 when they do not. The times are sorted in place.
std::int64_t framesLeftOutOnRateGrid(std::int64_t* times, std::int32_t count, AVRational timeBase, AVRational rate);

// The coarsest standard rate (23.976 to 240 frames a second) whose grid the times lie on, of a
// rate and its 1001 sibling (a short stretch of coarse times may lie on both) the one they lie
// nearer, else the one nearer the stated rate; {0, 1} when the stated rate stays: no standard grid holds the times, fewer than two are
// given, or the stated rate is a coarser grid they lie on too (a steady 15 frames a second). The
// times are sorted in place.
AVRational standardRateOfTimes(std::int64_t* times, std::int32_t count, AVRational timeBase, AVRational stated);

// The standard rates, in ascending order.
std::span<const AVRational> standardRatesAscending();

// True when the rate is one of the standard rates.
bool isStandardRate(AVRational rate);
