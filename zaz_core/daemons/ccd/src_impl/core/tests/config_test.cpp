#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "config.h"
#include "core_test_util.h"
#include "test_support.h"
#include "vpl_plat.h"
#include "vpl_shared_object.h"

namespace {

using ccd_test::EngineRoot;

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("IGNORE_VQTOOL_KEYCHAIN");
        std::filesystem::create_directories(confDir());
    }
    void TearDown() override
    {
        unsetenv("IGNORE_VQTOOL_KEYCHAIN");
        CCDConfig_SetPartnerId(nullptr);
    }
    std::string confDir() const { return root_.appData() + "/conf"; }
    void write(const char* name, const std::string& text)
    {
        ASSERT_TRUE(zaz::test::WriteFile(confDir() + "/" + name, text));
    }

    EngineRoot root_;
};

TEST_F(ConfigTest, DefaultsWithoutFilesKeepRequestLogsOff)
{
    ASSERT_EQ(0, CCDConfig_Init(root_.appData().c_str()));
    EXPECT_EQ(0, ccdConfig.debugLog);
    for (uint8_t flag : {ccdConfig.debugInfraHttp, ccdConfig.debugIasHttp, ccdConfig.debugNusHttp,
                         ccdConfig.debugVsdsHttp, ccdConfig.debugVcsHttp, ccdConfig.debugVqrHttp}) {
        EXPECT_EQ(0, flag);
    }
    EXPECT_EQ(1, ccdConfig.enableLogFiles);
    EXPECT_EQ(1, ccdConfig.iotEnabled);
    EXPECT_EQ(0, ccdConfig.iotApiPort);
    EXPECT_EQ(10485760, ccdConfig.maxTotalLogSize);
    EXPECT_EQ(-1000, ccdConfig.ts2EventsTimeoutMs);
    EXPECT_STREQ("17000-17100", ccdConfig.serverServicePortRange);
    EXPECT_STREQ("Merivane.exe", ccdConfig.merivanePath);
    EXPECT_STREQ("", ccdConfig.userGroup);
}

TEST_F(ConfigTest, CcdConfOverridesCommonConfWithCaseBlindKeysAndAtoiValues)
{
    // Kept as it is: without the variable a missing keychain template would
    // delete ccd.conf.
    setenv("IGNORE_VQTOOL_KEYCHAIN", "", 1);
    const std::string longText(300, 'd');
    write("common.conf", "IotApiPort = 9090\n"
                         "debugLog = 257\n"
                         "vsdsContentPort = 12abc\n"
                         "iasPort = x\n"
                         "nusPort =   -7\n"
                         "maxTotalLogSize = -1\n"
                         "// ansPort = 1\n"
                         "noSuchKey = 5\n"
                         "infraDomain = " +
                             longText + "\nserverServicePortRange = 1234567890-1234567890-1234567890-99\n");
    write("ccd.conf", "iotapiport = 8080\nMERIVANEPATH = m.exe\n");
    // Trailing slashes of the folder do not matter.
    ASSERT_EQ(0, CCDConfig_Init((root_.appData() + "//").c_str()));

    struct Row {
        const char* key;
        int value;
        int expected;
    };
    const Row rows[] = {
        {"iotApiPort", ccdConfig.iotApiPort, 8080},
        {"debugLog", ccdConfig.debugLog, 1},
        {"vsdsContentPort", ccdConfig.vsdsContentPort, 12},
        {"iasPort", ccdConfig.iasPort, 0},
        {"nusPort", ccdConfig.nusPort, -7},
        {"ansPort", ccdConfig.ansPort, 443},
        // A size below 0 takes the default instead of a huge unsigned one.
        {"maxTotalLogSize", ccdConfig.maxTotalLogSize, 10485760},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.expected, r.value) << r.key;
    }
    EXPECT_STREQ("m.exe", ccdConfig.merivanePath);
    EXPECT_EQ(std::string(255, 'd'), ccdConfig.infraDomain);
    EXPECT_EQ(std::string("1234567890-1234567890-123456789"), ccdConfig.serverServicePortRange);
}

TEST_F(ConfigTest, KeychainTemplateWritesOrDeletesCcdConf)
{
    struct Case {
        const char* partner;
        const char* storedItem; // null: none stored
        bool ignore;
        bool fileAfter;
        int iotApiPort;
    };
    const Case cases[] = {
        {"orvo", "ccdconf", false, true, 7001},
        {"partnerX", "partnerX_ccdconf", false, true, 7001},
        // Another partner's template is not this partner's.
        {"partnerX", "ccdconf", false, false, 0},
        {"orvo", nullptr, false, false, 0},
        // Told to leave the keychain alone, the existing file is read as it is.
        {"orvo", "ccdconf", true, true, 6000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.partner) + " " + (c.storedItem ? c.storedItem : "-") + (c.ignore ? " ignore" : ""));
        EngineRoot root;
        std::string conf = root.appData() + "/conf/ccd.conf";
        std::filesystem::create_directories(root.appData() + "/conf");
        ASSERT_TRUE(zaz::test::WriteFile(conf, "iotApiPort = 6000\n"));
        if (c.storedItem != nullptr) {
            const std::string text = "iotApiPort = 7001\n";
            ASSERT_EQ(0,
                      VPLSharedObject_AddData(VPLSharedObject_VqToolGroup(), c.storedItem, text.data(), text.size()));
        }
        if (c.ignore) {
            setenv("IGNORE_VQTOOL_KEYCHAIN", "1", 1);
        } else {
            unsetenv("IGNORE_VQTOOL_KEYCHAIN");
        }
        CCDConfig_SetPartnerId(c.partner);
        ASSERT_EQ(0, CCDConfig_Init(root.appData().c_str()));
        EXPECT_EQ(c.fileAfter, std::filesystem::exists(conf));
        EXPECT_EQ(c.iotApiPort, ccdConfig.iotApiPort);
        if (c.fileAfter && !c.ignore) {
            struct stat st {};
            ASSERT_EQ(0, stat(conf.c_str(), &st));
            EXPECT_EQ(0600u, st.st_mode & 0777u);
        }
    }
}

TEST_F(ConfigTest, TemplateCreatesTheMissingConfFolder)
{
    EngineRoot root;
    std::filesystem::create_directories(root.appData());
    const std::string text = "debugLog = 1\n";
    ASSERT_EQ(0, VPLSharedObject_AddData(VPLSharedObject_VqToolGroup(), "ccdconf", text.data(), text.size()));
    CCDConfig_SetPartnerId(nullptr);
    ASSERT_EQ(0, CCDConfig_Init(root.appData().c_str()));
    EXPECT_EQ(text, zaz::test::ReadFile(root.appData() + "/conf/ccd.conf"));
    EXPECT_EQ(1, ccdConfig.debugLog);
}

TEST_F(ConfigTest, WithoutAFolderTheDefaultLiesBelowThePlatformsHomeDirectory)
{
    zaz::test::TempDir home;
    ASSERT_EQ(0, VPL_SetHomeDirectory(home.path().c_str()));
    std::filesystem::create_directories(home.path() + "/tramel/conf");
    ASSERT_TRUE(zaz::test::WriteFile(home.path() + "/tramel/conf/common.conf", "iasPort = 8443\n"));
    ASSERT_EQ(0, CCDConfig_Init(nullptr));
    VPL_SetHomeDirectory(nullptr);
    EXPECT_EQ(8443, ccdConfig.iasPort);
}

} // namespace
