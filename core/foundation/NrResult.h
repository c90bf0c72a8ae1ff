#pragma once
// NrResult: the result of every operation of the importer core, and the helpers that build a
// failed result while logging it.
#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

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

// "ok", "error", "eof", "skipped", "out_of_memory"; "unknown" for any other code.
const char* resultCodeName(int code) noexcept;

// The path's text past a leading "\\?\" (the Windows extended-length prefix), else the whole
// text. Points into the string's own text; allocates nothing.
const char* stripExtendedPathPrefix(const std::string& path) noexcept;

// Logs the message, then the details (each only when not empty) at info for code 0, warning for
// code 3 and error for any other code, and returns {code, message, details}.
NrResult nrResultMessage(int code, std::string message, std::string details);

inline constexpr const char kUnexpectedIssueTitle[] = "Zelkor unexpected issue";

// The title of a failed result about a file: "Zelkor unexpected issue with '<path>'", the path
// shown without the extended-length prefix.
std::string unexpectedFileIssueTitle(const std::string& path);

// Logs "Unexpected error: <detail>" at error severity and returns {1, title, detail}.
NrResult nrUnknownErrorWithDetail(std::string title, std::string detail);

// A compile-time checked fmt format string that a std::string never converts to, so that a call
// whose first argument is a std::string title picks the overload with a title.
template <typename... Args>
struct NrFormatString {
    template <typename S>
        requires(std::is_convertible_v<const S&, std::string_view> && !std::same_as<S, std::string>)
    consteval NrFormatString(const S& text) : format(text) {}
    fmt::format_string<Args...> format;
};
template <typename... Args>
using NrFormat = NrFormatString<std::type_identity_t<Args>...>;

// The result for caught exceptions and unexpected library failures: code 1, the title
// "Zelkor unexpected issue" (or the given one, or one naming the file), the formatted detail.
template <typename... Args>
NrResult nrUnknownError(NrFormat<Args...> format, Args&&... args) {
    return nrUnknownErrorWithDetail(kUnexpectedIssueTitle, fmt::format(format.format, std::forward<Args>(args)...));
}

template <typename... Args>
NrResult nrUnknownError(const std::string& message, fmt::format_string<Args...> format, Args&&... args) {
    return nrUnknownErrorWithDetail(message, fmt::format(format, std::forward<Args>(args)...));
}
