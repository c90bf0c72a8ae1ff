#pragma once
// The host's view of one 764-byte format entry, read back byte by byte.
#include <cstring>
#include <string>
#include <vector>

#include "importer/hostsdk/HostRecords.h"

namespace zeltest {

struct FormatReadBack {
    std::string fileType;  // the four bytes from the lowest
    std::int32_t flags = 0;
    std::int32_t field8 = 0;
    std::string formatName;
    std::string shortName;
    std::vector<std::string> extensions;
    bool restZero = true;  // every byte after each name and after the list's closing empty item is zero
};

inline FormatReadBack readBackFormat(const HostFormatEntry& entry) {
    unsigned char bytes[sizeof(HostFormatEntry)];
    static_assert(sizeof(bytes) == 764);
    std::memcpy(bytes, &entry, sizeof(bytes));
    FormatReadBack r;
    for (int i = 0; i < 4; ++i) r.fileType += static_cast<char>(bytes[i]);
    std::memcpy(&r.flags, bytes + 4, 4);
    std::memcpy(&r.field8, bytes + 8, 4);
    const auto text = [&](std::size_t offset, std::size_t size) {
        const char* start = reinterpret_cast<const char*>(bytes + offset);
        const std::size_t length = strnlen(start, size);
        for (std::size_t i = length; i < size; ++i) r.restZero = r.restZero && bytes[offset + i] == 0;
        return std::string(start, length);
    };
    r.formatName = text(12, 256);
    r.shortName = text(268, 32);
    std::size_t at = 300;
    while (at < 556 && bytes[at] != 0) {
        const char* item = reinterpret_cast<const char*>(bytes + at);
        r.extensions.emplace_back(item, strnlen(item, 556 - at));
        at += r.extensions.back().size() + 1;
    }
    for (std::size_t i = at; i < sizeof(bytes); ++i) r.restZero = r.restZero && bytes[i] == 0;
    return r;
}

}  // namespace zeltest
