/*
 * Downloads one address to a file through a blocking libcurl transfer that is bounded in size and
 * time. The address is parsed once into a URL handle, judged on its parts, and that same handle
 * drives the transfer. One Transfer record is shared with the two libcurl callbacks, which run
 * inside curl_easy_perform, store the data and put each step to the status callback. Once
 * OnStartBinding has been called, OnStopBinding follows with the final result, also when the start
 * was refused.
 */
#include "platform/UrlDownload.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

namespace {

struct Transfer {
    UrlDownloadStatusCallback* callback = nullptr;
    int fd = -1;
    std::uint64_t written = 0;
    std::uint64_t maxBytes = 0;
    // Set by either libcurl callback and read after the transfer, since the libcurl code alone
    // does not tell who ended it.
    bool cancelled = false;
    bool tooLarge = false;
    bool writeFailed = false;
};

bool cancels(std::int32_t answer) { return answer < 0; }

size_t onData(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // Tested before writing, so the file never grows past maxBytes: with a limit of 100 and 90
    // bytes written, a block of 20 is refused whole and the file stays at 90.
    if (transfer->written + bytes > transfer->maxBytes) {
        transfer->tooLarge = true;
        return 0;  // any short count ends the transfer
    }
    size_t done = 0;
    while (done < bytes) {
        // write may take only part of a block, so the loop goes on from the first byte not yet
        // stored.
        const ssize_t n = ::write(transfer->fd, data + done, bytes - done);
        if (n <= 0) {
            transfer->writeFailed = true;
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    transfer->written += bytes;
    if (transfer->callback && cancels(transfer->callback->OnDataAvailable(transfer->written))) {
        transfer->cancelled = true;
        return 0;
    }
    return bytes;
}

int onProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (!transfer->callback) return 0;
    // The status callback takes unsigned counts, so a negative value is raised to 0 rather than
    // turning into a huge number. A total of 0 means the size is not known yet.
    if (cancels(transfer->callback->OnProgress(static_cast<std::uint64_t>(std::max<curl_off_t>(now, 0)),
                                               static_cast<std::uint64_t>(std::max<curl_off_t>(total, 0))))) {
        transfer->cancelled = true;
        // Any non-zero answer makes libcurl abort the transfer.
        return 1;
    }
    return 0;
}

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlUrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

// One part of a parsed address; nothing when the address has no such part.
std::optional<std::string> urlPart(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    // libcurl allocates the text it hands out, so it is copied and then given back with curl_free.
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

// The address as libcurl itself parses it, judged on its parts, so that what is checked is what
// the transfer connects to: https to any host, or plain http to 127.0.0.1 (local test servers).
// User-info (name, password, login options) is refused: it can make an address read as another.
struct AllowedUrl {
    CurlUrl url;
    bool plainHttp = false;
};

std::optional<AllowedUrl> parseAllowedUrl(const std::string& text) {
    // c_str() is read only up to the first NUL, so libcurl would judge a shorter address than the
    // string holds.
    if (text.find('\0') != std::string::npos) return std::nullopt;
    initialiseCurlOnce();
    CurlUrl url(curl_url());
    // No default scheme: an address without one is refused, never guessed.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (urlPart(url.get(), CURLUPART_USER) || urlPart(url.get(), CURLUPART_PASSWORD) ||
        urlPart(url.get(), CURLUPART_OPTIONS))
        return std::nullopt;
    const std::optional<std::string> scheme = urlPart(url.get(), CURLUPART_SCHEME);  // lower case
    const std::optional<std::string> host = urlPart(url.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    if (*scheme == "https") return AllowedUrl{std::move(url), false};
    if (*scheme == "http" && *host == "127.0.0.1") return AllowedUrl{std::move(url), true};
    return std::nullopt;
}

std::int32_t runTransfer(CURL* curl, const AllowedUrl& url, Transfer& transfer, const UrlDownloadLimits& limits) {
    const bool local = url.plainHttp;
    // The parsed handle itself, not the text again: the transfer goes where the check looked.
    curl_easy_setopt(curl, CURLOPT_CURLU, url.url.get());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, local ? "http" : "https");
    // A local request follows no redirect; an https request follows at most five, each again to
    // https.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, local ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its timeouts, which would disturb other threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Turns an HTTP status of 400 or above into an error, so that an error page is not saved as
    // the download.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, limits.totalTimeoutSeconds);
    // Stops early when the server announces too large a size; onData enforces the limit when no
    // size is announced.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // libcurl calls the progress function only when this option is 0.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // An unset proxy environment must not send a local test request elsewhere.
    if (local) curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1");

    const CURLcode code = curl_easy_perform(curl);
    // Comes before the look at code, because libcurl reports a cancelled transfer as a write or
    // callback error, which would otherwise end as kInetEDownloadFailure.
    if (transfer.cancelled) return kEAbort;
    if (code == CURLE_OK) return kSOk;
    if (code == CURLE_HTTP_RETURNED_ERROR) return kInetEResourceNotFound;
    return kInetEDownloadFailure;
}

}  // namespace

bool urlDownloadAllowed(const std::string& url) { return parseAllowedUrl(url).has_value(); }

std::int32_t platformUrlDownloadToFile(const std::string& url, const std::string& filePath,
                                       UrlDownloadStatusCallback* callback, const UrlDownloadLimits& limits) {
    std::optional<AllowedUrl> allowed = parseAllowedUrl(url);
    if (!allowed || filePath.empty()) return kEInvalidArg;
    // Asked before the file is opened, so a refusal here leaves an existing file untouched.
    if (callback && cancels(callback->OnStartBinding())) {
        callback->OnStopBinding(kEAbort);
        return kEAbort;
    }
    initialiseCurlOnce();

    Transfer transfer;
    transfer.callback = callback;
    transfer.maxBytes = limits.maxBytes;
    // An existing file loses its content at this point, whatever the transfer then does.
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    transfer.fd = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    std::int32_t result = kInetEDownloadFailure;
    if (transfer.fd >= 0) {
        if (CURL* curl = curl_easy_init()) {
            result = runTransfer(curl, *allowed, transfer, limits);
            curl_easy_cleanup(curl);
        }
        // Some file systems report a failed write only on close, so success is withdrawn if close
        // fails.
        if (::close(transfer.fd) != 0 && result == kSOk) result = kInetEDownloadFailure;
        if (result != kSOk) ::unlink(filePath.c_str());
    }
    if (callback) callback->OnStopBinding(result);
    return result;
}

void platformDeleteUrlCacheEntry(const std::string&) {}
