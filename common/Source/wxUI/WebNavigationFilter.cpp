/*
 * Decides where an address may be opened by splitting it into scheme, host, port and path and
 * comparing those parts, not the raw text. webViewMayNavigate parses the target once, then tries
 * the guide's own prefix and the embedded ones through addressUnderPrefix; mayOpenInBrowser needs
 * just a successful parse. An address that does not parse is refused by both. The functions keep
 * no state, so they can be called in any order.
 */
#include "wxUI/WebNavigationFilter.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

// Third-party addresses that the user-guide pages load inside the view.
constexpr const char* kEmbeddedPrefixes[] = {
    "https://www.googletagmanager.com/gtag/js",  // analytics script
    "https://www.youtube-nocookie.com/embed",    // embedded video player
    "https://www.facebook.com/tr",               // social tracking pixel
};

// The unsigned char parameter matters: std::tolower is undefined for negative values, which bytes
// above 0x7F would be as a signed char.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool hasUnsafeCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F || c == '\\'; });
}

// "." and ".." segments (also percent-encoded) would let a path climb out of a prefix.
bool hasDotSegment(const std::string& path) {
    std::size_t start = 0;
    // The bound includes path.size() so that an empty last segment is visited too. "/a/.." gives
    // "", "a" and "..", and the last one returns true.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string segment = lowerCase(path.substr(start, end - start));
        if (segment == "." || segment == ".." || segment == "%2e" || segment == ".%2e" || segment == "%2e." ||
            segment == "%2e%2e")
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::optional<WebAddress> parseWebAddress(const std::string& address) {
    if (address.empty() || hasUnsafeCharacter(address)) return std::nullopt;
    const std::size_t colon = address.find(':');
    if (colon == std::string::npos) return std::nullopt;
    WebAddress out;
    out.scheme = lowerCase(address.substr(0, colon));
    if (out.scheme == "http") out.port = 80;
    else if (out.scheme == "https") out.port = 443;
    else return std::nullopt;
    // When fewer than two characters follow the colon, compare sees a shorter string and the
    // address is refused. Past this line colon + 3 is at most the address's size.
    if (address.compare(colon + 1, 2, "//") != 0) return std::nullopt;

    const std::size_t authorityStart = colon + 3;
    // find_first_of gives npos, the largest value, when nothing follows the host; min turns that
    // into the end of the address.
    const std::size_t authorityEnd = std::min(address.find_first_of("/?#", authorityStart), address.size());
    std::string authority = address.substr(authorityStart, authorityEnd - authorityStart);
    // User information ends at the last '@', so what stands before it is not mistaken for the
    // host.
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);

    std::string host = authority;
    std::size_t portColon = authority.rfind(':');
    if (!authority.empty() && authority[0] == '[') {  // IPv6 literal
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        // The colons inside the brackets are part of the address, so the port is looked for from
        // the ']' on: "[::1]:8080" gives host "[::1]" and port 8080.
        portColon = authority.find(':', close);
        host = authority.substr(0, close + 1);
    } else if (portColon != std::string::npos) {
        host = authority.substr(0, portColon);
    }
    if (portColon != std::string::npos && (authority[0] != '[' || portColon > authority.find(']'))) {
        const std::string portText = authority.substr(portColon + 1);
        // A colon with nothing after it keeps the scheme's default port.
        if (!portText.empty()) {
            int port = 0;
            const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
            // The end check refuses trailing text: "80a" parses as 80 but stops one character
            // early.
            if (ec != std::errc() || end != portText.data() + portText.size() || port <= 0 || port > 65535)
                return std::nullopt;
            out.port = port;
        }
    }
    if (host.empty()) return std::nullopt;
    out.host = lowerCase(host);

    std::size_t pathEnd = address.find_first_of("?#", authorityEnd);
    if (pathEnd == std::string::npos) pathEnd = address.size();
    out.path = authorityEnd < pathEnd ? address.substr(authorityEnd, pathEnd - authorityEnd) : std::string("/");
    if (hasDotSegment(out.path)) return std::nullopt;
    return out;
}

std::string ownAddressPrefix(const std::string& userGuideAddress) {
    // Plain text cutting, with no parsing: "/guide/?lang=en#top" becomes "/guide/?lang=en", then
    // "/guide/", then "/guide". A missing mark gives npos, which keeps the whole text.
    std::string own = userGuideAddress.substr(0, userGuideAddress.find('#'));
    own = own.substr(0, own.find('?'));
    while (!own.empty() && own.back() == '/') own.pop_back();
    return own;
}

bool addressUnderPrefix(const WebAddress& target, const WebAddress& prefix) {
    if (target.scheme != prefix.scheme || target.host != prefix.host || target.port != prefix.port) return false;
    std::string base = prefix.path;
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.empty()) return true;  // the whole origin
    if (target.path.compare(0, base.size(), base) != 0) return false;
    // For the base "/guide", "/guide" matches by its size and "/guide/a" by the '/' at index 6,
    // where "/guideEvil" has an 'E'. The size test comes first so that the index stays inside the
    // path.
    return target.path.size() == base.size() || target.path[base.size()] == '/';
}

bool webViewMayNavigate(const std::string& ownPrefix, const std::string& target) {
    const auto parsed = parseWebAddress(target);
    if (!parsed) return false;
    // A guide address that does not parse matches nothing; the embedded prefixes are still tried.
    if (const auto own = parseWebAddress(ownPrefix); own && addressUnderPrefix(*parsed, *own)) return true;
    for (const char* prefix : kEmbeddedPrefixes) {
        if (const auto allowed = parseWebAddress(prefix); allowed && addressUnderPrefix(*parsed, *allowed)) return true;
    }
    return false;
}

bool mayOpenInBrowser(const std::string& address) { return parseWebAddress(address).has_value(); }
