#pragma once
// A field-coded H.264 elementary stream, as interlaced camcorders write it: each field its own
// picture (field_pic_flag 1), top field first, both fields of a frame sharing one frame_num. No
// encoder on this machine writes field pictures, so the stream is written here: CAVLC slices (the
// IDR top field I, every other picture P, or all I) whose macroblocks are all I_PCM (raw samples),
// valid and short, with content that differs per frame and field.
#include <cstdint>
#include <string>

namespace zeltest {

struct FieldCodedH264 {
    int width = 64;       // frame size in pixels, multiples of 16 and 32
    int height = 64;
    int frames = 50;      // frames (field pairs)
    int gop = 10;         // an IDR top field every gop frames
    // Fields per second as the VUI timing states them (time_scale / num_units_in_tick); the frame
    // rate is half of it.
    int fieldRateNum = 50;
    int fieldRateDen = 1;
    // Each reference frame decoded ahead of the (at most two) non-reference frames presented
    // before it, as with B pictures: a group of 10 in decode order is 0, 3, 1, 2, 6, 4, 5, 9, 7, 8.
    // A raw stream holds no times; a muxer needs them given (the tests' setts expressions).
    bool reordered = false;
    // Every n-th frame coded as one frame picture instead of two fields (0: none), as encoders that
    // choose frame or field coding per picture do.
    int framePictureEvery = 0;
    // Every picture an I picture (as intra-only camera codecs code them); else every picture but
    // the IDR one is P.
    bool intraOnly = false;
    // High profile, its sequence parameter set with a scaling list, instead of Main.
    bool highProfile = false;
    // The stream cut inside a frame: the first frame holds only its second field (an IDR field), or
    // the last frame only its first. The decoder shows no field whose pair is missing.
    bool cutFirstField = false;
    bool cutLastField = false;
};

// The stream as Annex B bytes: access unit delimiter per field, SPS and PPS before each IDR.
std::string writeFieldCodedH264(const FieldCodedH264& spec);

}  // namespace zeltest
