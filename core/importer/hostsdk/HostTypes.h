#pragma once
// Basic types shared by the host's importer records and suites. Our own definitions: every
// integer has a fixed width, host text in UTF-16 is char16_t, and the records that carry byte
// offsets are packed (see HostRecords.h).
#include <cstddef>
#include <cstdint>

// A host four-character code as a 32-bit value with its first character in the most significant
// byte, the value a multi-character literal such as 'PPro' has ('SDK_' is 0x53444B5F).
constexpr uint32_t hostFourCC(char a, char b, char c, char d)
{
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |
           uint32_t(uint8_t(d));
}

// Host memory: a plain block (newPtr) and a relocatable block reached through its master
// pointer (newHandle): *handle is the block, null once the host has purged it.
using HostPtr = char*;
using HostHandle = char**;

// The host's file reference: the operating system's file handle of an opened clip.
using HostFileRef = void*;
// The value of a file reference that holds no open file (INVALID_HANDLE_VALUE).
inline HostFileRef hostInvalidFileRef() { return reinterpret_cast<HostFileRef>(intptr_t(-1)); }
inline bool hostFileRefIsOpen(HostFileRef ref) { return ref != nullptr && ref != hostInvalidFileRef(); }

// The host's frame buffer ("PPix"). Opaque to the importer; only the host's suites look inside.
struct HostPPixRecord;
using PPixHand = HostPPixRecord*;

#pragma pack(push, 1)
// A rectangle in pixels: right and bottom are exclusive.
struct HostRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};
static_assert(sizeof(HostRect) == 16);

// A string owned by the host, made and disposed through the "MediaCore StringSuite".
// Layout choice: 16 bytes, an opaque id the host gives and a second word the host may use.
struct HostString {
    uint64_t id;
    uint64_t reserved;
};
static_assert(sizeof(HostString) == 16);

// One entry of the host's list of wanted frame formats in a video request.
// Layout choice: the three fields the request uses, then a reserved word (16 bytes).
struct HostFrameFormat {
    int32_t width;
    int32_t height;
    uint32_t pixelFormat;
    int32_t reserved;
};
static_assert(offsetof(HostFrameFormat, width) == 0);
static_assert(offsetof(HostFrameFormat, height) == 4);
static_assert(offsetof(HostFrameFormat, pixelFormat) == 8);
static_assert(sizeof(HostFrameFormat) == 16);
#pragma pack(pop)
