/*
 * Checks how settings are resolved: a test value wins over the bundle's Info.json, which wins over
 * the default in the setting. The fixture gives each test a temporary application root and clears
 * the settings state around it. Because the file is read once and then remembered, a test that
 * writes it must reset before reading.
 */
#include <gtest/gtest.h>

#include "client_settings.h"
#include "fw_testing.h"
#include "test_support.h"

namespace {

const ClientSetting<std::string> kHost{"TestHost", "default.example"};
// The third argument marks the value that describe must not show; get still returns it.
const ClientSetting<std::string> kPassword{"TestPartnerPassword", "built-in", true};
const ClientSetting<bool> kFlag{"TestFlag", false};
const ClientSetting<int64_t> kLimit{"TestLimit", 5};
const ClientSetting<std::vector<std::string>> kHosts{"TestHosts", {"a.example"}};

// Settings state is static and outlives a test, so it is cleared on both sides.
class ClientSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { ClientSettings::resetForTesting(); }
    void TearDown() override { ClientSettings::resetForTesting(); }
    void writeInfo(const std::string& json)
    {
        ASSERT_TRUE(zaz::test::WriteFile(root_.bundlePath() + "/Info.json", json));
        // Drops whatever was already read, so the next get loads the file just written.
        ClientSettings::resetForTesting();
    }
    fw::testing::TempAppRoot root_;
};

TEST_F(ClientSettingsTest, AbsentKeysTakeTheirDefaults)
{
    EXPECT_EQ(ClientSettings::get(kHost), "default.example");
    EXPECT_EQ(ClientSettings::get(kFlag), false);
    EXPECT_EQ(ClientSettings::get(kLimit), 5);
    EXPECT_EQ(ClientSettings::get(kHosts), std::vector<std::string>{"a.example"});
}

TEST_F(ClientSettingsTest, InfoValuesAreReadOnce)
{
    writeInfo(R"({"TestHost": "info.example", "TestFlag": true, "TestLimit": 9, "TestHosts": ["x", "y"],
                  "TestPartnerPassword": "from-info"})");
    EXPECT_EQ(ClientSettings::get(kHost), "info.example");
    EXPECT_EQ(ClientSettings::get(kFlag), true);
    EXPECT_EQ(ClientSettings::get(kLimit), 9);
    EXPECT_EQ(ClientSettings::get(kHosts), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(ClientSettings::get(kPassword), "from-info");
    // Searches the description for the value instead of comparing a fixed text, so any masking
    // form passes.
    EXPECT_EQ(ClientSettings::describe(kPassword).find("from-info"), std::string::npos);
    EXPECT_EQ(ClientSettings::describe(kHost), "info.example");

    // Read once: a later change of the file is not seen.
    ASSERT_TRUE(zaz::test::WriteFile(root_.bundlePath() + "/Info.json", R"({"TestHost": "changed"})"));
    EXPECT_EQ(ClientSettings::get(kHost), "info.example");
}

TEST_F(ClientSettingsTest, TestValuesWin)
{
    writeInfo(R"({"TestHost": "info.example"})");
    ClientSettings::setForTesting("TestHost", "test.example");
    EXPECT_EQ(ClientSettings::get(kHost), "test.example");
    // Removes the test value and the remembered file content together; the file is then read
    // again.
    ClientSettings::resetForTesting();
    EXPECT_EQ(ClientSettings::get(kHost), "info.example");
}

TEST_F(ClientSettingsTest, BrokenOrMistypedValuesGiveDefaults)
{
    // The first file does not parse at all. The second parses but has the wrong type under each
    // key, and its list holds one number among texts, which must reject the whole list and not
    // just that element.
    const char* files[] = {
        "{not json",
        R"({"TestHost": 3, "TestFlag": "yes", "TestLimit": "9", "TestHosts": ["x", 1]})",
    };
    for (const char* file : files) {
        SCOPED_TRACE(file);
        // A new root for each file keeps the cases apart; the reset has to follow the write, or
        // the previous case's values would be answered.
        fw::testing::TempAppRoot fresh;
        ASSERT_TRUE(zaz::test::WriteFile(fresh.bundlePath() + "/Info.json", file));
        ClientSettings::resetForTesting();
        EXPECT_EQ(ClientSettings::get(kHost), "default.example");
        EXPECT_EQ(ClientSettings::get(kFlag), false);
        EXPECT_EQ(ClientSettings::get(kLimit), 5);
        EXPECT_EQ(ClientSettings::get(kHosts), std::vector<std::string>{"a.example"});
    }
}

} // namespace
