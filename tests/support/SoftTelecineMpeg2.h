#pragma once
// MPEG-2 film coded with repeat-field flags (soft telecine, as DVDs hold 23.976 film): the pictures
// are film frames, the sequence states 29.97 frames a second, and the pictures' flags show them for
// three fields and two in turn. FFmpeg's encoder writes no such flags, so a film coded by it is
// rewritten here.
#include <string>

namespace zeltest {

// The elementary stream of a progressive MPEG-2 film without B pictures (coding order is display
// order), rewritten: the sequence header's rate 30000/1001, the sequence extension's
// progressive_sequence 0, and each picture coding extension's progressive_frame 1 with
// top_field_first / repeat_first_field in the 3:2 order (TFF+RFF, BFF, BFF+RFF, TFF). Bytes that are
// not MPEG-2 video come back unchanged.
std::string withRepeatedFields(std::string elementaryStream);

}  // namespace zeltest
