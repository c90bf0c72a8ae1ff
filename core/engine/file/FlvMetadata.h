#pragma once
// The onMetaData an FLV writer puts in the file's first tag, a script tag: the tag's name as an AMF0
// string, then its properties as an AMF0 ECMA array or object (keys and values). Writers name the
// same property in different cases (FFmpeg's "filesize", others' "fileSize").
#include <cstddef>
#include <string>
#include <vector>

// A number among the onMetaData's own properties (not those of an object within them).
struct FlvMetadataNumber {
    // The key as written.
    std::string key;
    // Where the number's 8 bytes (a big-endian double) start in the head.
    std::size_t at = 0;

    // Whether the key is `lowerCaseName`, in any case.
    bool named(const char* lowerCaseName) const;
};

// The numbers among the onMetaData's properties in an FLV head (the file's first `count` bytes),
// those whose 8 bytes the head holds, in order, up to where the head ends or stops being AMF0.
// None when the head is not an FLV file's or its first tag is not a script tag (filtered or not).
std::vector<FlvMetadataNumber> flvMetadataNumbers(const unsigned char* head, std::size_t count);

// The value of such a number.
double flvMetadataNumberValue(const unsigned char* head, const FlvMetadataNumber& number);
