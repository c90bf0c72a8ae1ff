/*
 * Keeps one clip id per thread, so access needs no lock.
 */
#include "importer/CurrentClipId.h"

namespace {
thread_local std::int32_t currentId = -1;
}

std::int32_t currentZelkorId() noexcept { return currentId; }
void setCurrentZelkorId(std::int32_t id) noexcept { currentId = id; }
