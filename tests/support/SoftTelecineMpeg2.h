#pragma once
// MPEG-2 film coded with repeat-field flags (soft telecine, as DVDs hold 23.976 film): the pictures
// are film frames, the sequence states 29.97 frames a second, and the pictures' flags show them for
// three fields and two in turn. FFmpeg's encoder writes no such flags, so a film coded by it is
// rewritten here.
#include <string>

namespace zeltest {

// The elementary stream of a progressive MPEG-2 film, every group of pictures headed by a group
// header, rewritten: the sequence header's rate 30000/1001, the sequence extension's
// progressive_sequence 0, and each picture coding extension's progressive_frame 1 with
// top_field_first / repeat_first_field in the 3:2 order of display (TFF+RFF, BFF, BFF+RFF, TFF),
// display order from the groups and each picture's temporal_reference.
std::string withRepeatedFields(std::string elementaryStream);

}  // namespace zeltest
