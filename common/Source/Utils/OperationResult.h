#pragma once
// OperationResult: the result record of the common utilities' fallible helpers.
#include <cstdint>
#include <string>

struct OperationResult {
    std::uint8_t failed = 0;    // 0 success, 1 failure
    std::uint8_t reserved = 0;  // always 0
    char message[256] = {};     // UTF-8 text of the failure; may fill all 256 bytes without a NUL
};

// A failed result carrying at most the first 256 bytes of the text (zero-filled after it).
OperationResult makeFailureResult(const std::string& text);

// The message of a result: a bounded read that stops at the first NUL or after 256 bytes.
std::string operationMessage(const OperationResult& result);
