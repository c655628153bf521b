#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "vpl_error.h"
#include "vpl_http_uri.h"

namespace {

using Pair = std::pair<std::string, std::string>;

TEST(HttpUtil, EncodeAndDecode)
{
    EXPECT_EQ(VPLHttp_EncodeUri("a b/c~", nullptr), "a%20b%2Fc~");
    EXPECT_EQ(VPLHttp_EncodeUri("a b/c~", "/"), "a%20b/c~");
    EXPECT_EQ(VPLHttp_EncodeUri("\xc3\xa9-._", nullptr), "%C3%A9-._");
    EXPECT_EQ(VPLHttp_EncodeUri("", nullptr), "");

    std::string out = "kept";
    EXPECT_EQ(VPLHttp_DecodeUri("a+b%2fc", out), 0);
    EXPECT_EQ(out, "a b/c");
    for (const char* bad : {"%zz", "abc%4", "%"}) {
        out = "kept";
        EXPECT_EQ(VPLHttp_DecodeUri(bad, out), VPL_ERR_INVALID) << bad;
        EXPECT_EQ(out, "kept") << bad;
        EXPECT_EQ(VPLHttp_DecodeUriOrEmpty(bad), "") << bad;
    }
}

TEST(HttpUtil, SplitUriTable)
{
    struct Case {
        const char* uri;
        std::vector<std::string> segments;
    } cases[] = {
        {"/a/b", {"a", "b"}},
        {"/a//b", {"a", "", "b"}},
        {"/a/b/", {"a", "b", ""}},
        {"/a?x=1", {"a"}},
        {"/?x=1", {}},
        {"/", {""}},
        {"a/b", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got = {"stale"};
        VPLHttp_SplitUri(c.uri, got);
        EXPECT_EQ(got, c.segments) << c.uri;
    }
    std::string path;
    VPLHttp_GetUriPath("/x/y?z=1", path);
    EXPECT_EQ(path, "/x/y");
    VPLHttp_GetUriPath("/x/y", path);
    EXPECT_EQ(path, "/x/y");
}

TEST(HttpUtil, QueryString)
{
    std::map<std::string, std::string> params = {{"stale", "1"}};
    VPLHttp_SplitQueryString("/p?a=1&b&a=2&c=x=y", params);
    EXPECT_EQ(params, (std::map<std::string, std::string>{{"a", "2"}, {"c", "x=y"}}));
    VPLHttp_SplitQueryString("/p?", params);
    EXPECT_TRUE(params.empty());
    VPLHttp_SplitQueryString("/p?n=%41", params);
    EXPECT_EQ(params["n"], "%41");
}

TEST(HttpUtil, RangeHeaderTable)
{
    struct Case {
        const char* value;
        std::vector<Pair> pairs;
    } cases[] = {
        {"bytes=0-499, 500-999", {{"0", "499"}, {"500", "999"}}},
        {"bytes=-500", {{"", "500"}}},
        {"bytes=500-", {{"500", ""}}},
        {"bytes=9-5", {}},
        {"bytes=-", {}},
        {"bytes=a-b", {}},
        {"items=0-5", {}},
        {"0-5, bytes=1-2", {{"1", "2"}}},
        {"bytes=1-2, items=3-4, 5-6", {{"1", "2"}}},
    };
    for (const auto& c : cases) {
        std::vector<Pair> got;
        VPLHttp_ParseRangeHeader(c.value, got);
        EXPECT_EQ(got, c.pairs) << c.value;
    }
}

TEST(HttpUtil, RangeIntervalTable)
{
    struct Case {
        Pair range;
        int rv;
        uint64_t first, last;
    } cases[] = {
        {{"", "500"}, 0, 500, 999},
        {{"", "2000"}, 0, 0, 999},
        {{"900", ""}, 0, 900, 999},
        {{"0", "5000"}, 0, 0, 999},
        {{"1000", ""}, VPL_ERR_INVALID, 0, 0},
        {{"", ""}, VPL_ERR_INVALID, 0, 0},
        {{"10", "5"}, VPL_ERR_INVALID, 0, 0},
    };
    for (const auto& c : cases) {
        uint64_t f = 0, l = 0;
        EXPECT_EQ(VPLHttp_GetRangeInterval(c.range, 1000, f, l), c.rv) << c.range.first << "-" << c.range.second;
        if (c.rv == 0) {
            EXPECT_EQ(f, c.first);
            EXPECT_EQ(l, c.last);
        }
    }
    uint64_t f, l;
    EXPECT_EQ(VPLHttp_GetRangeInterval({"", "5"}, 0, f, l), VPL_ERR_INVALID);
}

} // namespace
