#include <future>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "fw_queue.h"
#include "fw_testing.h"
#include "vpl_plat.h"
#include "yub_utility.h"

namespace {

TEST(YUBUtility, IsValidEmail)
{
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"a@b.museum", true},
        {"First.Last+tag@Mail.Example.DE", true},
        {"a@b.c", false},
        {"a b@c.de", false},
        {"a@@c.de", false},
        {"@c.de", false},
        {"a@b.de ", false},
        {"a@b.abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijk", true},
        {"a@b.abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijkl", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(YUBUtility::isValidEmail(c.text), c.valid) << c.text;
    }
}

// A pasted user name can be any length, and the check runs on a pool thread
// of the smallest stack there is.
TEST(YUBUtility, IsValidEmailTakesTextsOfAnyLengthOnAPoolThread)
{
    const std::string many(200000, 'a');
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {many + "@b.de", true},
        {"a@" + many + ".de", true},
        {"a@b." + many, false},
        {many + "@b.de" + many, false},
        {many, false},
        {"a@b.d" + std::string(62, 'e'), true},
        {"a@b.de!", false},
        {"a@-.de", true},
        {"a@.de", false},
        {"a@..de", true},
        {"a@b.", false},
        {"a@de", false},
        {"a.b@c@d.ef", false},
        {"a@b.d3", false},
        {std::string("a\0@b.de", 7), false},
        {"\xC3\xA4@b.de", false},
    };
    std::promise<std::vector<bool>> answers;
    fw::dispatch::globalQueue().async([&] {
        std::vector<bool> results;
        for (const auto& c : cases) {
            results.push_back(YUBUtility::isValidEmail(c.text));
        }
        answers.set_value(results);
    });
    const std::vector<bool> results = answers.get_future().get();
    ASSERT_EQ(results.size(), std::size(cases));
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i], cases[i].valid) << cases[i].text.substr(0, 40) << " (" << cases[i].text.size() << ")";
    }
}

TEST(YUBUtility, ConvertStringToNumber)
{
    EXPECT_EQ(YUBUtility::convertStringToNumber(std::nullopt), std::nullopt);
    const struct {
        const char* text;
        uint64_t value;
    } cases[] = {
        {"017", 15},
        {"0x1f", 31},
        {"x1", 0},
        {"", 0},
        {"42abc", 42},
        {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
        {"99999999999999999999", std::numeric_limits<uint64_t>::max()},
        {"-1", 0},
        {" -5", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(YUBUtility::convertStringToNumber(std::string(c.text)), c.value) << c.text;
    }
}

TEST(YUBUtility, BrandReplacesTheAccountWord)
{
    YUBUtility::setBrandIdSource({});
    const std::string text = "Orvo ID and Orvo-id";
    EXPECT_EQ(YUBUtility::setBrandIdInsteadOfOrvoID(text), text);

    YUBUtility::setBrandIdSource([] { return std::optional<std::string>("Acme"); });
    EXPECT_EQ(YUBUtility::setBrandIdInsteadOfOrvoID(text), "Acme ID and Acme-id");
    EXPECT_EQ(YUBUtility::setBrandIdInsteadOfOrvoID("Orvo-ID, ID Orvo, ID-ul Orvo, ID-ului Orvo, Orvo ID Orvo ID"),
              "Acme-ID, ID Acme, ID-ul Acme, ID-ului Acme, Acme ID Acme ID");
    EXPECT_EQ(YUBUtility::setBrandIdInsteadOfOrvoID("nothing here"), "nothing here");

    YUBUtility::setBrandIdSource([] { return std::optional<std::string>(); });
    EXPECT_EQ(YUBUtility::setBrandIdInsteadOfOrvoID(text), text);
    YUBUtility::setBrandIdSource({});
}

TEST(YUBUtility, BundleDisplayName)
{
    fw::testing::TempAppRoot root; // its Info.json names "Tests" and no display name
    EXPECT_EQ(YUBUtility::getBundleDisplayNameOrBundleNameFromPlist(), "Tests");
}

TEST(MD5String, DigestsUtf8UpToTheFirstNul)
{
    EXPECT_EQ(MD5String(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(MD5String("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(MD5String(std::string("abc\0def", 7)), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(MD5String("\xc3\xa9"), MD5String(std::string("\xc3\xa9")));
    EXPECT_EQ(MD5String("\xc3\xa9").size(), 32u);
}

TEST(UIDeviceHardwareTest, PlatformIsTheModelText)
{
    VPL_Init();
    char* maker = nullptr;
    char* model = nullptr;
    ASSERT_EQ(VPL_GetDeviceInfo(&maker, &model), 0);
    const std::string expected = model;
    VPL_ReleaseDeviceInfo(maker, model);
    EXPECT_EQ(UIDeviceHardware::platform(), expected);
    EXPECT_FALSE(expected.empty());
}

} // namespace
