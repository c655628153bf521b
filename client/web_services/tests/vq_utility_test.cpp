#include <gtest/gtest.h>

#include "client_log.h"
#include "family_services.h"
#include "fw_date.h"
#include "fw_testing.h"
#include "fw_url.h"
#include "fw_urlloading.h"
#include "test_support.h"
#include "vq_utility.h"

namespace vq_utility_test {
namespace {

TEST(VQUtility, UrlEncodedStringKeepsOnlyUnreservedBytesAndAmpersand)
{
    EXPECT_EQ(VQUtility::urlEncodedString(std::optional<std::string>()), std::nullopt);
    const struct {
        const char* text;
        const char* encoded;
    } cases[] = {
        {"", ""},
        {"aZ09-._~&", "aZ09-._~&"},
        {"a b/c", "a%20b%2Fc"},
        {"100%+1", "100%25%2B1"},
        {"\xC3\xA4", "%C3%A4"},
        {"?#[]@!$'()*,;=:\"", "%3F%23%5B%5D%40%21%24%27%28%29%2A%2C%3B%3D%3A%22"},
        {"../x", "..%2Fx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VQUtility::urlEncodedString(c.text), c.encoded) << c.text;
    }
}

TEST(VQUtility, UrlEncodedSegmentNeverResolvesToAnotherPath)
{
    const struct {
        const char* text;
        const char* encoded;
    } cases[] = {
        {".", "%2E"}, {"..", "%2E%2E"}, {"...", "..."}, {"../x", "..%2Fx"}, {"a b/c", "a%20b%2Fc"}, {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VQUtility::urlEncodedSegment(c.text), c.encoded) << c.text;
        // Resolved under a base, the segment stays below it.
        const auto url = fw::URL::fromString(std::string("http://127.0.0.1/base/") + VQUtility::urlEncodedSegment(c.text));
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->absoluteString().rfind("http://127.0.0.1/base/", 0), 0u) << c.text;
    }
}

TEST(VQUtility, LanguageCodesPerTable)
{
    fw::testing::TempAppRoot root;
    client_log::resetForTesting();
    const struct {
        const char* locale;
        const char* resetPassword;
        const char* eula;
        const char* help;
    } cases[] = {
        {"zh-Hant-HK", "zh-TW", "zh-TW", "CHT"}, {"zh-HK", "zh-TW", "zh-TW", "CHT"},
        {"zh-Hans-CN", "zh-CN", "zh-CN", "CHS"}, {"nb-NO", "nb", "no", "NOR"},
        {"pt-BR", "pt-BR", "bp", "PTB"},         {"pt-PT", "pt", "pt", "POR"},
        {"vi-VN", "en", "en", "ENG"},            {"zh", "en", "en", "ENG"},
        {"no", "en", "en", "ENG"},               {"de_CH", "de", "de", "GER"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VQUtility::getLangCodeFromNonOrvoResetPasswordTableWithLocale(std::string(c.locale)),
                  c.resetPassword)
            << c.locale;
        EXPECT_EQ(VQUtility::getLangCodeFromEulaAndPrivacyTableWithLocale(std::string(c.locale)), c.eula) << c.locale;
        EXPECT_EQ(VQUtility::getLangCodeFromHelpFapTableWithLocale(std::string(c.locale)), c.help) << c.locale;
    }

    fw::Locale::setPreferredLanguagesForTesting({"ko-KR", "fr"});
    EXPECT_EQ(VQUtility::getLangCodeFromHelpFapTableWithLocale(std::nullopt), "KOR");
    EXPECT_EQ(VQUtility::getLangCodeWithLocaleIdentifier(), "ko");
    fw::Locale::setPreferredLanguagesForTesting({});
    client_log::resetForTesting();
}

TEST(VQUtility, JsonTextIsIndentedAndRefusesFragments)
{
    fw::JSON::Object ordered;
    ordered.add("z", 1).add("a", "b\"c");
    fw::ErrorPtr error;
    std::optional<std::string> text = VQUtility::createJSONStringWithJSONObject(ordered, &error);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "{\n  \"z\": 1,\n  \"a\": \"b\\\"c\"\n}");
    EXPECT_EQ(error, nullptr);

    EXPECT_EQ(VQUtility::createJSONStringWithJSONObject(fw::Value("plain"), &error), std::nullopt);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), fw::kPropertyListReadCorruptError);
    EXPECT_EQ(VQUtility::createJSONStringWithJSONObject(fw::Value(fw::Array{fw::Value("\xFF")}), nullptr),
              std::nullopt);
}

familysvc::Reply answer(int status, std::string body)
{
    familysvc::Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.contentType = "application/json";
    return reply;
}

TEST(VQUtility, SendURLRequestResultsAndErrors)
{
    fw::testing::TempAppRoot root;
    client_log::resetForTesting();
    familysvc::FamilyServices::Options options;
    options.tls = false;
    familysvc::FamilyServices server(options);
    const std::string secret = R"({"vqlCredentialHeader":"SECRET-123"})";
    server.Handle("GET", "/ok", [secret](const familysvc::Request&) { return answer(200, secret); });
    server.Handle("POST", "/made", [](const familysvc::Request&) { return answer(201, "made"); });
    server.Handle("GET", "/missing", [](const familysvc::Request&) { return answer(404, "no such thing"); });
    ASSERT_TRUE(server.Start());
    const std::string base = server.baseUrl();
    // A port that was free a moment ago: nothing listens there.
    int closed = 0;
    {
        familysvc::FamilyServices gone(options);
        ASSERT_TRUE(gone.Start());
        closed = gone.port();
        gone.Stop();
    }

    const struct {
        std::string method;
        std::string url;
        bool ok;
        int64_t code;
        std::optional<std::string> description; // none: any
        bool filled;
    } cases[] = {
        {"GET", base + "/ok", true, 200, secret, true},
        {"POST", base + "/made", true, 201, "made", true},
        {"GET", base + "/missing", false, 404, "no such thing", false},
        {"GET", "http://127.0.0.1:" + std::to_string(closed) + "/x", false, 0, std::nullopt, false},
    };
    for (const auto& c : cases) {
        fw::URLRequest request(*fw::URL::fromString(c.url), 10);
        request.httpMethod = c.method;
        std::optional<fw::Data> result = fw::Data(std::string("untouched"));
        fw::ErrorPtr error;
        EXPECT_EQ(VQUtility::sendURLRequest(request, &result, &error), c.ok) << c.url;
        ASSERT_NE(error, nullptr) << c.url;
        EXPECT_EQ(error->domain(), "VQCCDManager");
        EXPECT_EQ(error->code(), c.code) << c.url;
        EXPECT_EQ(error->localizedFailureReason(), std::to_string(c.code)) << c.url;
        if (c.description) {
            EXPECT_EQ(error->localizedDescription(), *c.description) << c.url;
        } else {
            EXPECT_FALSE(error->localizedDescription().empty());
        }
        ASSERT_TRUE(result);
        if (c.filled) {
            EXPECT_NE(result->bytes(), "untouched") << c.url;
        } else {
            EXPECT_EQ(result->bytes(), "untouched") << c.url;
        }
        // Null slots are allowed.
        EXPECT_EQ(VQUtility::sendURLRequest(request, nullptr, nullptr), c.ok) << c.url;
    }
    const std::string log = client_log::textForTesting();
    EXPECT_EQ(log.find("SECRET-123"), std::string::npos);
    EXPECT_NE(log.find("]:data length: " + std::to_string(secret.size()) + "\n"), std::string::npos);
    client_log::resetForTesting();
}

} // namespace
} // namespace vq_utility_test
