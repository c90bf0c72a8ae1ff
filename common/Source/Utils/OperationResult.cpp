/*
 * Fills and reads a fixed-size message buffer that stores no length.
 */
#include "Utils/OperationResult.h"

#include <algorithm>
#include <cstring>

OperationResult makeFailureResult(const std::string& text) {
    OperationResult result;
    result.failed = 1;
    // A 300-byte text is cut to 256 bytes, even inside a multi-byte character.
    std::memcpy(result.message, text.data(), std::min(text.size(), sizeof(result.message)));
    return result;
}

std::string operationMessage(const OperationResult& result) {
    const char* begin = result.message;
    const char* end = std::find(begin, begin + sizeof(result.message), '\0');
    return std::string(begin, end);
}
