// The user guide's navigation filter and the check of addresses handed to the default browser.
#include <gtest/gtest.h>

#include "wxUI/WebNavigationFilter.h"

namespace {

// The prefix ends at the first '?' or '#', whichever comes first, and then loses its trailing
// slashes; the next test passes such a prefix to webViewMayNavigate as the page's own address.
TEST(WebNavigationFilter, OwnAddressIsCutBeforeFragmentAndQueryWithoutTrailingSlashes) {
    EXPECT_EQ(ownAddressPrefix("https://site.example/Guide?v=1&os=win#Tab"), "https://site.example/Guide");
    // Every slash at the end goes, not just one.
    EXPECT_EQ(ownAddressPrefix("https://site.example/Guide//"), "https://site.example/Guide");
    // A '?' after '#' belongs to the fragment, so cutting at the '?' alone would leave "#a" in the
    // prefix.
    EXPECT_EQ(ownAddressPrefix("https://site.example/Guide#a?b"), "https://site.example/Guide");
}

TEST(WebNavigationFilter, FollowsOnlyHttpAddressesUnderAnAllowedOriginAndPath) {
    const std::string own = ownAddressPrefix("https://site.example/Zelkor/User_Guide?version=2#UserGuideTab");
    const struct {
        const char* target;
        bool allowed;
    } cases[] = {
        {"https://site.example/Zelkor/User_Guide", true},
        {"https://site.example/Zelkor/User_Guide?version=3#Other", true},
        {"https://site.example/Zelkor/User_Guide/page2", true},
        {"HTTPS://SITE.EXAMPLE/Zelkor/User_Guide", true},            // scheme and host have no case
        {"https://site.example:443/Zelkor/User_Guide", true},
        {"https://site.example/Zelkor/User_GuideEvil", false},      // no boundary after the path
        {"https://site.example/Zelkor/user_guide", false},          // paths keep their case
        {"https://site.example.evil/Zelkor/User_Guide", false},     // another host
        {"https://site.example@evil.example/Zelkor/User_Guide", false},
        {"https://evil.example/?https://site.example/Zelkor/User_Guide", false},
        {"https://site.example:8443/Zelkor/User_Guide", false},     // another port
        {"http://site.example/Zelkor/User_Guide", false},           // another scheme
        {"https://site.example/Zelkor/User_Guide/../../admin", false},
        {"https://site.example/Zelkor/User_Guide/%2e%2e/x", false},
        {"https://site.example\\@evil.example/Zelkor/User_Guide", false},
        {"javascript:alert(1)//https://site.example/Zelkor/User_Guide", false},
        {"about:blank", false},
        {"res://ieframe.dll/", false},
        {"file:///etc/passwd", false},
        {"https://www.youtube-nocookie.com/embed/abc", true},
        {"https://www.youtube-nocookie.com/embedded", false},
        {"https://www.googletagmanager.com/gtag/js?id=1", true},
        {"https://www.facebook.com/tr?id=1&ev=PageView", true},
        {"https://evil.example/www.facebook.com/tr", false},        // the pixel path anywhere is not enough
        {"https://www.facebook.com/tracker", false},
    };
    for (const auto& c : cases) EXPECT_EQ(webViewMayNavigate(own, c.target), c.allowed) << c.target;
}

// No own address is given here: any host will do, provided the scheme is http or https and the
// address parses.
TEST(WebNavigationFilter, OnlyParsableWebAddressesGoToTheBrowser) {
    EXPECT_TRUE(mayOpenInBrowser("https://other.example/page?x=1"));
    EXPECT_TRUE(mayOpenInBrowser("http://other.example:8080/"));
    for (const char* refused : {"javascript:alert(1)", "file:///etc/passwd", "about:blank", "https://", "https:///x",
                                "https://a b.example/", "https://x.example:99999/", "-https://x.example/", ""})
        EXPECT_FALSE(mayOpenInBrowser(refused)) << refused;
}

}  // namespace
