#pragma once
// Stand-in for URLDownloadToFileW with its IBindStatusCallback, on libcurl. Only https addresses
// are fetched, with certificate and host checks, and plain http only to 127.0.0.1 (local test
// servers). The download is bounded in size and time. The status callback is asked while the
// transfer runs; E_ABORT from it cancels the transfer, which then answers E_ABORT.
// DeleteUrlCacheEntryW has no counterpart: nothing here keeps a cache.
#include <cstdint>
#include <string>

inline constexpr std::int32_t kSOk = 0;
inline constexpr std::int32_t kENotImpl = static_cast<std::int32_t>(0x80004001u);
inline constexpr std::int32_t kEAbort = static_cast<std::int32_t>(0x80004004u);
inline constexpr std::int32_t kEFail = static_cast<std::int32_t>(0x80004005u);
inline constexpr std::int32_t kEInvalidArg = static_cast<std::int32_t>(0x80070057u);
inline constexpr std::int32_t kInetEDownloadFailure = static_cast<std::int32_t>(0x800C0008u);
inline constexpr std::int32_t kInetEResourceNotFound = static_cast<std::int32_t>(0x800C0005u);

// The operations of the status callback that a download calls, in the callback's slot order.
// Negative answers from OnStartBinding, OnLowResource, OnProgress and OnDataAvailable cancel.
class UrlDownloadStatusCallback {
public:
    virtual ~UrlDownloadStatusCallback() = default;
    virtual std::int32_t OnStartBinding() = 0;
    virtual std::int32_t GetPriority(std::int32_t* priority) = 0;
    virtual std::int32_t OnLowResource() = 0;
    virtual std::int32_t OnProgress(std::uint64_t progress, std::uint64_t progressMax) = 0;
    virtual std::int32_t OnStopBinding(std::int32_t result) = 0;
    virtual std::int32_t OnDataAvailable(std::uint64_t bytesSoFar) = 0;
    virtual std::int32_t OnObjectAvailable() = 0;
};

struct UrlDownloadLimits {
    std::uint64_t maxBytes = 4u * 1024u * 1024u;
    long connectTimeoutSeconds = 15;
    long totalTimeoutSeconds = 120;
};

// True for https addresses and for http addresses of the host 127.0.0.1, judged from the parts
// that libcurl's own URL parser finds (scheme, host); an address with user-info, without a scheme
// or that does not parse is refused.
bool urlDownloadAllowed(const std::string& url);

// Downloads url into filePath (created or truncated). S_OK (0) on success; a negative result on
// failure: E_ABORT when the callback cancelled, INET_E_RESOURCE_NOT_FOUND for an HTTP error status,
// E_INVALIDARG for an address that is not allowed, INET_E_DOWNLOAD_FAILURE otherwise (a transfer
// larger than the limit included). A failed download leaves no file behind.
std::int32_t platformUrlDownloadToFile(const std::string& url, const std::string& filePath,
                                       UrlDownloadStatusCallback* callback, const UrlDownloadLimits& limits = {});

// DeleteUrlCacheEntryW: no cache exists here; does nothing.
void platformDeleteUrlCacheEntry(const std::string& url);
