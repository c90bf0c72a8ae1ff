/*
 * Spawns a child and converts its collected output to UTF-8.
 */
#include "Popup/SpawnNarrow.h"

#include "Utils/TextConversions.h"

std::string consoleOutputToUtf8(const std::string& bytes) {
    std::string text;
    std::size_t start = 0;
    for (;;) {
        const std::size_t nul = bytes.find('\0', start);
        const std::size_t end = nul == std::string::npos ? bytes.size() : nul;
        // Each stretch between NULs is converted separately and the NULs are put back: "a\0b"
        // becomes "a", a NUL, then "b". Empty input returns an empty text.
        text += wstringToUtf8(utf8ToWstring(bytes.substr(start, end - start)));
        if (nul == std::string::npos) return text;
        text += '\0';
        start = nul + 1;
    }
}

std::uint32_t SpawnNarrow(const std::vector<std::string>& argv, std::string& output, SpawnOptions& options) {
    std::string raw;
    const std::uint32_t result = spawnProcess(argv, nullptr, raw, options);
    output = consoleOutputToUtf8(raw);
    return result;
}
