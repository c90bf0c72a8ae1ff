#pragma once
// Which addresses the user-guide web view may follow itself, and which may be handed to the
// default browser. Addresses are parsed; only http and https count, and an allowed prefix matches
// on the same origin with a path that equals it or continues it at a "/" boundary, so
// https://site.example.evil/ is not https://site.example/ and /guideEvil is not under /guide.
#include <optional>
#include <string>

struct WebAddress {
    std::string scheme;  // lower case: "http" or "https"
    std::string host;    // lower case, without user information
    int port = 0;        // the scheme's default when none is written
    std::string path;    // as written, "/" when empty; without query and fragment
};

// Parses an absolute http or https address; nothing for any other scheme, an empty host, a bad
// port, white space, control characters, backslashes, or dot segments in the path.
std::optional<WebAddress> parseWebAddress(const std::string& address);

// The user-guide address as the web view's own prefix: cut before "#", then before "?", then
// without trailing "/".
std::string ownAddressPrefix(const std::string& userGuideAddress);

// True when target lies under prefix: same scheme, host and port, and the path equals the
// prefix's path or continues it after a "/".
bool addressUnderPrefix(const WebAddress& target, const WebAddress& prefix);

// True when the web view may follow target: under its own address, or under one of the
// third-party addresses the user-guide pages load (analytics script, embedded video player,
// social tracking pixel).
bool webViewMayNavigate(const std::string& ownPrefix, const std::string& target);

// True when the address may be handed to the default browser: a parsable http or https address.
bool mayOpenInBrowser(const std::string& address);
