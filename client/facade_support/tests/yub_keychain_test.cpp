#include <filesystem>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "client_log.h"
#include "faults.h"
#include "fw_testing.h"
#include "test_support.h"
#include "yub_keychain.h"

namespace sec = fw::security;

namespace {

class KeychainWrapperTest : public ::testing::Test {
protected:
    void SetUp() override { client_log::resetForTesting(); }
    void TearDown() override { client_log::resetForTesting(); }

    static std::string seed() { return sec::Keychain_GetConfig().bundleSeedId; }
    static std::string sharePreference() { return seed() + ".sharePreference"; }

    // Every line the client log holds below the test's root.
    static std::string logText()
    {
        std::string text;
        for (const std::string& name : zaz::test::ListFolder(client_log::logDirectory())) {
            text += zaz::test::ReadFile(client_log::logDirectory() + "/" + name);
        }
        return text;
    }

    static std::optional<sec::GenericPassword> stored(const std::string& group, const std::string& identifier)
    {
        sec::Query query;
        query.accessGroup = group;
        query.generic = identifier;
        sec::GenericPassword item;
        if (sec::Keychain_CopyMatching(query, &item) != sec::errSecSuccess) {
            return std::nullopt;
        }
        return item;
    }

    fw::testing::TempAppRoot root_;
};

TEST_F(KeychainWrapperTest, AMissingItemGivesTheEmptyImage)
{
    const struct {
        const char* name;
        std::function<std::unique_ptr<KeychainItemWrapper>()> make;
        std::string account;
        std::optional<std::string> group;
    } cases[] = {
        {"YUB", [] { return std::make_unique<YUBKeychainItemWrapper>("userAccountEmail", "G.sharePreference"); }, "",
         "G.sharePreference"},
        {"YUB without group", [] { return std::make_unique<YUBKeychainItemWrapper>("userAccountEmail", std::nullopt); },
         "", std::nullopt},
        {"tool", [] { return std::make_unique<YUBVqToolKeychainItemWrapper>("userAccountEmail", "G.vqtool"); },
         "userAccountEmail", "G.vqtool"},
        {"VQ", [] { return std::make_unique<VQKeychainItemWrapper>("userAccountEmail", "vqtool"); }, "",
         seed() + ".vqtool"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto wrapper = c.make();
        EXPECT_EQ(wrapper->objectForKey(kSecAttrAccount), fw::Value(c.account));
        for (const char* key : {kSecAttrLabel, kSecAttrDescription, kSecValueData}) {
            EXPECT_EQ(wrapper->objectForKey(key), fw::Value("")) << key;
        }
        EXPECT_EQ(wrapper->objectForKey(kSecAttrGeneric), fw::Value("userAccountEmail"));
        EXPECT_EQ(wrapper->objectForKey(kSecAttrAccessGroup),
                  c.group ? std::optional<fw::Value>(*c.group) : std::nullopt);
        EXPECT_EQ(wrapper->objectForKey(kSecAttrService), std::nullopt);
    }
}

TEST_F(KeychainWrapperTest, EqualOrNullValuesWriteNothing)
{
    YUBKeychainItemWrapper first("userAccountType", sharePreference());
    first.setObject("1", kSecAttrAccount);
    ASSERT_TRUE(stored(sharePreference(), "userAccountType"));

    YUBKeychainItemWrapper again("userAccountType", sharePreference());
    EXPECT_EQ(zaz::faults::CountWrites([&] { again.setObject("1", kSecAttrAccount); }).count, 0);
    EXPECT_EQ(zaz::faults::CountWrites([&] { again.setObject(fw::Value(), kSecAttrLabel); }).count, 0);
    EXPECT_GT(zaz::faults::CountWrites([&] { again.setObject("2", kSecAttrAccount); }).count, 0);
    EXPECT_EQ(stored(sharePreference(), "userAccountType")->account, "2");
}

TEST_F(KeychainWrapperTest, ANewNameReplacesTheOldOne)
{
    YUBKeychainItemWrapper(("userAccountFullName"), sharePreference()).setObject("Alice", kSecAttrAccount);
    YUBKeychainItemWrapper(("userAccountFullName"), sharePreference()).setObject("Bob", kSecAttrAccount);

    YUBKeychainItemWrapper reader("userAccountFullName", sharePreference());
    EXPECT_EQ(reader.objectForKey(kSecAttrAccount), fw::Value("Bob"));
    sec::Query alice;
    alice.accessGroup = sharePreference();
    alice.account = "Alice";
    EXPECT_EQ(sec::Keychain_CopyMatching(alice, nullptr), sec::errSecItemNotFound);
    EXPECT_EQ(logText(), "");
}

TEST_F(KeychainWrapperTest, ResetOfAnItemDeletedElsewhere)
{
    const std::string group = seed() + ".vqtool";
    YUBKeychainItemWrapper wrapper("ccdconf", group);
    wrapper.setObject(fw::Data(std::string("conf\0bytes", 10)), kSecAttrService);
    ASSERT_TRUE(stored(group, "ccdconf"));
    YUBKeychainItemWrapper("ccdconf", group).resetKeychainItem();
    EXPECT_FALSE(stored(group, "ccdconf"));

    wrapper.resetKeychainItem(); // finds nothing: not a problem worth a line
    EXPECT_EQ(logText(), "");
    // The image keeps what the reset does not blank; a new wrapper finds nothing.
    EXPECT_EQ(wrapper.objectForKey(kSecAttrService), fw::Value(fw::Data(std::string("conf\0bytes", 10))));
    EXPECT_EQ(YUBKeychainItemWrapper("ccdconf", group).objectForKey(kSecAttrService), std::nullopt);
}

TEST_F(KeychainWrapperTest, GroupWordsAndWholeGroups)
{
    VQKeychainItemWrapper prefixed("ccdconf", "vqtool");
    prefixed.setObject(fw::Data(std::string("conf")), kSecAttrService);
    auto item = stored(seed() + ".vqtool", "ccdconf");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->service, "conf");
    EXPECT_EQ(item->account, "");

    YUBKeychainItemWrapper whole("ccdconf", "vqtool");
    whole.setObject("x", kSecAttrAccount);
    EXPECT_TRUE(stored("vqtool", "ccdconf"));
    // A new wrapper reads back what the first stored.
    EXPECT_EQ(VQKeychainItemWrapper("ccdconf", "vqtool").objectForKey(kSecAttrService),
              fw::Value(fw::Data(std::string("conf"))));
}

TEST_F(KeychainWrapperTest, BundleSeedIdProbesOnce)
{
    const std::string defaultGroup = seed() + "." + sec::Keychain_GetConfig().applicationId;
    EXPECT_EQ(YUBSystemInfo::bundleSeedID(), seed());
    EXPECT_EQ(YUBSystemInfo::bundleSeedID(), seed());
    EXPECT_EQ(VQKeychainItemWrapper::bundleSeedID(), seed());
    EXPECT_EQ(VQKeychainItemWrapper::bundleSeedID(), seed());
    // One probe item each.
    EXPECT_EQ(zaz::test::ListFolder(sec::Keychain_GetConfig().root + "/" + defaultGroup).size(), 2u);
    sec::Query probe;
    probe.accessGroup = defaultGroup;
    probe.account = "yubBundleSeedID";
    sec::GenericPassword item;
    ASSERT_EQ(sec::Keychain_CopyMatching(probe, &item), sec::errSecSuccess);
    EXPECT_EQ(item.accessible, sec::kSecAttrAccessibleAlways);
}

TEST_F(KeychainWrapperTest, AFailingKeychainGivesNoSeedAndTouchesNoItem)
{
    sec::KeychainConfig config = sec::Keychain_GetConfig();
    const std::string blocked = root_.file("blocked");
    ASSERT_TRUE(zaz::test::WriteFile(blocked, "not a folder"));
    config.root = blocked + "/keychain";
    sec::Keychain_Configure(config);

    EXPECT_EQ(YUBSystemInfo::bundleSeedID(), std::nullopt);
    EXPECT_EQ(VQKeychainItemWrapper::bundleSeedID(), std::nullopt);
    VQKeychainItemWrapper wrapper("ccdconf", "vqtool");
    EXPECT_EQ(wrapper.objectForKey(kSecAttrAccessGroup), fw::Value(""));
    EXPECT_EQ(zaz::faults::CountWrites([&] { wrapper.setObject(fw::Data(std::string("c")), kSecAttrService); }).count,
              0);
    // The layer's own wrapper reports the refusal by its code alone.
    YUBKeychainItemWrapper logging("userAccountEmail", "G.sharePreference");
    logging.setObject("secret@example.com", kSecAttrAccount);
    const std::string log = logText();
    EXPECT_NE(log.find("-[YUBKeychainItemWrapper writeToKeychain] [Line "), std::string::npos) << log;
    EXPECT_NE(log.find("Couldn't add the Keychain Item. result code = -25291"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret@example.com"), std::string::npos) << log;
}

} // namespace
