#include "log_url.h"

#include <gtest/gtest.h>

namespace log_url_test {
namespace {

struct UrlCase {
    const char* url;
    const char* shown;
};

TEST(LogUrl, ShowsNoQueryFragmentOrUserPart)
{
    const UrlCase cases[] = {
        {"https://store.example.com/bucket/obj?X-Sig=abc&Expires=9", "https://store.example.com/bucket/obj?..."},
        {"https://user:pw@host:8443/a/b", "https://host:8443/a/b"},
        {"https://user:pw@host?token=1", "https://host?..."},
        {"http://host/p#frag", "http://host/p?..."},
        {"http://host/a@b/c", "http://host/a@b/c"},
        {"https://host", "https://host"},
        {"/rf/file?ticket=secret", "/rf/file?..."},
        {"relative/path?x://y", "relative/path?..."},
        {"", ""},
    };
    for (const UrlCase& c : cases) {
        EXPECT_EQ(LOG_UrlForLog(c.url), c.shown) << c.url;
    }
}

} // namespace
} // namespace log_url_test
