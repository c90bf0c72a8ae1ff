#pragma once
// NrResult: the result of every operation of the importer core.
#include <string>
#include <utility>

enum NrResultCode : int {
    nrOk = 0,
    nrError = 1,
    nrEof = 2,
    nrSkipped = 3,
    nrOutOfMemory = 4,
};

struct NrResult {
    int code = nrOk;
    std::string message;  // short title shown to the user
    std::string details;  // what failed and why

    NrResult() = default;
    explicit NrResult(int resultCode) : code(resultCode) {}
    NrResult(int resultCode, std::string resultMessage, std::string resultDetails)
        : code(resultCode), message(std::move(resultMessage)), details(std::move(resultDetails)) {}

    bool ok() const { return code == nrOk; }
};
