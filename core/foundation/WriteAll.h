#pragma once
// Writes every byte to a file descriptor, going on after short writes and interrupted calls.
#include <string_view>

// False when a write fails (errno tells why).
bool writeAll(int fd, std::string_view bytes);
