#pragma once
// The calling thread's current clip id (-1 when no clip is known); the entry resets it at the start
// of every request and the handlers set it once they have checked the clip's private data.
#include <cstdint>

std::int32_t currentZelkorId() noexcept;
void setCurrentZelkorId(std::int32_t id) noexcept;
