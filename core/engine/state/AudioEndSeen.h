#pragma once
// The end of the file as the audio demuxer last met it. A recording still being written ends where
// its writer has got to: the sound past that end is not written yet, and the stream's last sample
// found there is not the sound's last.
#include <cstdint>

struct AudioEndSeen {
    // The file's size when the audio demuxer last met its end; -1 before any end was met.
    std::int64_t sizeAtEnd = -1;
    // Whether that end was unfinished: met at the file's end while the file was not at rest.
    bool unfinished = false;
    // The stream's last sample position already logged as an unfinished end (no repeat lines).
    std::int64_t loggedEndSample = -2;
};
