/*
 * Creates and frees a clip's video state without throwing.
 */
#include "importer/ClipVideoState.h"

#include <new>

// Keeps the atomic as small as a plain integer and free of hidden locks.
static_assert(sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t) && std::atomic<std::int32_t>::is_always_lock_free);

ClipVideoState* createClipVideoState() noexcept { return new (std::nothrow) ClipVideoState(); }

void destroyClipVideoState(ClipVideoState* state) noexcept { delete state; }
