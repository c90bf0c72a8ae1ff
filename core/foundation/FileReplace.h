#pragma once
// Replacing a whole file so that a reader in any process sees either the old or the new content,
// never a partial one.
#include <filesystem>
#include <string_view>

// Writes the bytes to a new file in the target's folder, flushes it to disk and renames it over
// the target (through a symbolic link to the file it names). The target keeps its permission
// bits. Returns false, and leaves the target untouched, when any step fails.
bool replaceFileContents(const std::filesystem::path& target, std::string_view bytes) noexcept;
