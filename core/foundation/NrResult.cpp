/*
 * Builds the core's result values and logs their text in the same step, so a caller that reports a
 * failure need not log it again. The nrUnknownError templates in the header format their detail
 * and end in nrUnknownErrorWithDetail. File titles drop the Windows path prefix first.
 */
#include "foundation/NrResult.h"

#include "foundation/Logger.h"

const char* resultCodeName(int code) noexcept {
    switch (code) {
        case nrOk: return "ok";
        case nrError: return "error";
        case nrEof: return "eof";
        case nrSkipped: return "skipped";
        case nrOutOfMemory: return "out_of_memory";
        default: return "unknown";
    }
}

const char* stripExtendedPathPrefix(const std::string& path) noexcept {
    // A path shorter than four characters is compared as it is, without running out of range.
    // \\?\C:\a.mov gives C:\a.mov.
    return path.compare(0, 4, "\\\\?\\") == 0 ? path.c_str() + 4 : path.c_str();
}

NrResult nrResultMessage(int code, std::string message, std::string details) {
    const zlog::Severity severity = code == nrOk ? zlog::info : code == nrSkipped ? zlog::warning : zlog::error;
    if (!message.empty() && zlog::accepts(severity))
        zlog::writeMessage(severity, "nrResultMessage", __LINE__, message);
    if (!details.empty() && zlog::accepts(severity))
        zlog::writeMessage(severity, "nrResultMessage", __LINE__, details);
    // Moving comes last because the log calls above still read both strings.
    return NrResult(code, std::move(message), std::move(details));
}

std::string unexpectedFileIssueTitle(const std::string& path) {
    return std::string(kUnexpectedIssueTitle) + " with '" + stripExtendedPathPrefix(path) + "'";
}

NrResult nrUnknownErrorWithDetail(std::string title, std::string detail) {
    ZEL_LOG_FN(zlog::error, "nrUnknownError", "Unexpected error: {}", detail);
    return NrResult(nrError, std::move(title), std::move(detail));
}
