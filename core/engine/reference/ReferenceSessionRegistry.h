#pragma once
// The calling thread's reference decode sessions, one per (file object, video stream). A session
// belongs to the file object that asked for it (a new object at the same path gets a new session),
// is released when that object is closed on this thread, and at most a few live per thread: the
// least recently used one is closed to make room.
#include <cstddef>
#include <cstdint>

struct nr_file;
struct ReferenceDecodeSession;

inline constexpr std::size_t maxReferenceSessionsPerThread = 4;

// The calling thread's session for the file's stream, created (closed) when missing; null when
// it cannot be created.
ReferenceDecodeSession* referenceDecodeSessions(const nr_file& file, std::int32_t streamIndex);
// Closes and frees the calling thread's sessions of the file.
void releaseReferenceDecodeSessions(const nr_file& file);
// The number of sessions the calling thread holds.
std::size_t referenceDecodeSessionCount();
