/*
 * Turns the text of a length tag into microseconds. The plain key is tried first, then the
 * suffixed ones, and parseDurationText reads each value from left to right through one pointer
 * that readNumber moves on. A value that is invalid or zero does not end the search: the next
 * matching key gets its turn.
 */
#include "engine/timing/DurationTag.h"

#include <cstring>
#include <strings.h>

namespace {

bool readNumber(const char*& p, std::int64_t& value) {
    if (*p < '0' || *p > '9') return false;
    value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        // Tested after each digit, so value cannot overflow; with hours capped here, the total
        // stays near 3.6e18 microseconds at most and fits 64 bits.
        if (value > 1000000000) return false;
        ++p;
    }
    return true;
}

}  // namespace

std::int64_t parseDurationText(const char* text) {
    if (text == nullptr) return AV_NOPTS_VALUE;
    const char* p = text;
    std::int64_t hours = 0, minutes = 0, seconds = 0, fraction = 0;
    if (!readNumber(p, hours) || *p++ != ':') return AV_NOPTS_VALUE;
    if (!readNumber(p, minutes) || *p++ != ':') return AV_NOPTS_VALUE;
    if (!readNumber(p, seconds)) return AV_NOPTS_VALUE;
    if (minutes >= 60 || seconds >= 60) return AV_NOPTS_VALUE;
    if (*p == '.' || *p == ',') {
        ++p;
        if (*p < '0' || *p > '9') return AV_NOPTS_VALUE;
        // The first digit is worth 100000 microseconds, and from the seventh on the scale is 0.
        // "00:01:02.5" gives 62 * 1000000 + 500000 = 62500000.
        std::int64_t scale = 100000;
        while (*p >= '0' && *p <= '9') {
            fraction += (*p - '0') * scale;
            scale /= 10;
            ++p;
        }
    }
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != '\0') return AV_NOPTS_VALUE;
    return (hours * 3600 + minutes * 60 + seconds) * 1000000 + fraction;
}

std::int64_t parseDurationTag(AVDictionary* metadata) {
    if (metadata == nullptr) return AV_NOPTS_VALUE;
    if (const AVDictionaryEntry* entry = av_dict_get(metadata, "DURATION", nullptr, 0)) {
        const std::int64_t value = parseDurationText(entry->value);
        if (value != AV_NOPTS_VALUE && value > 0) return value;
    }
    const AVDictionaryEntry* entry = nullptr;
    // An empty key with this flag matches every entry, and passing the last entry back resumes
    // after it.
    while ((entry = av_dict_get(metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        if (std::strlen(entry->key) < 9 || strncasecmp(entry->key, "DURATION-", 9) != 0) continue;
        const std::int64_t value = parseDurationText(entry->value);
        if (value != AV_NOPTS_VALUE && value > 0) return value;
    }
    return AV_NOPTS_VALUE;
}
