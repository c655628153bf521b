// Software update: the check's two forms, progress, a whole download into a
// private folder, and the update package reader.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "command_fixture.h"
#include "manual_clock.h"
#include "update_package.h"
#include "zip_writer.h"

namespace software_update_test {
namespace {

namespace fs = std::filesystem;

using Entry = client_testing::ZipEntry;
using client_testing::writeZip;
using client_testing::zipBytes;

const std::string kInstallUrl = "https://dl.updates.example/app/installer.pkg";

// An engine whose end call exports the package it is given into the file
// location, noting the folder and its mode; every other call answers 0.
class ExportingEngine : public EnginePort {
public:
    std::string package;
    std::string exportedTo;
    mode_t folderMode = 0;

#define SOFTWARE_UPDATE_TEST_CALL(name, In, Out)                                                                       \
    int32_t name(const In& input, Out* output) override                                                                \
    {                                                                                                                  \
        return handle(input, output);                                                                                  \
    }
    YUB_ENGINE_CALLS(SOFTWARE_UPDATE_TEST_CALL)
#undef SOFTWARE_UPDATE_TEST_CALL

private:
    template <class In, class Out>
    int32_t handle(const In& input, Out*)
    {
        if constexpr (std::is_same_v<In, ccd::SWUpdateEndDownloadInput>) {
            exportedTo = input.file_location();
            struct stat folder {};
            if (::stat(fs::path(exportedTo).parent_path().c_str(), &folder) == 0) {
                folderMode = folder.st_mode & 07777;
            }
            if (!package.empty()) {
                zaz::test::WriteFile(exportedTo, package);
            }
        }
        return 0;
    }
};

ccd::SWUpdateCheckOutput checkAnswer(uint64_t mask, const std::string& latest)
{
    ccd::SWUpdateCheckOutput output;
    output.set_update_mask(mask);
    output.set_latest_app_version(latest);
    output.set_latest_ccd_version("");
    output.set_change_log("");
    return output;
}

ccd::SWUpdateGetDownloadProgressOutput progressAnswer(int state)
{
    ccd::SWUpdateGetDownloadProgressOutput output;
    output.set_total_transfer_size(100);
    output.set_bytes_transferred(state == 1 ? 40 : 100);
    output.set_download_state(static_cast<ccd::SWUpdateDownloadState_t>(state));
    return output;
}

class SoftwareUpdateTest : public command_test::CommandFixture {
protected:
    void SetUp() override
    {
        CommandFixture::SetUp();
        ClientSettings::resetForTesting();
        ccdi_ = std::make_shared<RecordingCcdi>(engine_);
        ccdi_->passThrough("CCDISWUpdateEndDownload");
        commander_ = std::make_shared<YUBCCDICommander>(ccdi_, view_);
        ccd::GetInfraHttpInfoOutput infra;
        infra.set_url_prefix("https://www.updates.example");
        for (int i = 0; i < 4; ++i) {
            ccdi_->script("CCDIGetInfraHttpInfo", 0, infra);
        }
    }
    void TearDown() override
    {
        ClientSettings::resetForTesting();
        CommandFixture::TearDown();
    }

    // Check, begin with handle 77, then the progress states.
    void scriptDownload(const std::vector<int>& states)
    {
        ccdi_->script("CCDISWUpdateCheck", 0, checkAnswer(1, "4.0.0"));
        ccd::SWUpdateBeginDownloadOutput begin;
        begin.set_handle(77);
        ccdi_->script("CCDISWUpdateBeginDownload", 0, begin);
        for (int state : states) {
            ccdi_->script("CCDISWUpdateGetDownloadProgress", 0, progressAnswer(state));
        }
    }

    // Folders of earlier calls left in the client's temporary directory.
    std::vector<std::string> updateFolders() const
    {
        std::vector<std::string> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(VQFilePathManager::getTemporaryDirectory(), error)) {
            if (entry.path().filename().string().starts_with("SW_UPDATE")) {
                found.push_back(entry.path().string());
            }
        }
        return found;
    }

    std::shared_ptr<ExportingEngine> engine_ = std::make_shared<ExportingEngine>();
};

TEST_F(SoftwareUpdateTest, MaskFormKeepsTheEngineBitsWhenTheInstalledVersionIsNewer)
{
    struct Case {
        uint64_t mask;
        std::string latest;
        std::string installed;
        uint64_t expectedMask;
        std::optional<std::string> expectedLatest;
    };
    const Case cases[] = {
        {5, "3.9.0", "3.10.1", 4, "3.9.0"},     {13, "3.9.0", "3.10.1", 12, "3.9.0"},
        {3, "3.10.1", "3.9.0", 3, "3.10.1"},    {1, "3.10.1", "3.10.1", 1, "3.10.1"},
        {0, "9.9.9", "3.10.1", 0, "untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installed + " vs " + c.latest);
        ccdi_->script("CCDISWUpdateCheck", 0, checkAnswer(c.mask, c.latest));
        uint64_t mask = 99;
        std::optional<std::string> latest = "untouched";
        EXPECT_EQ(
            commander_->checkSoftwareUpdateForGUID("GUID", c.installed, &mask, &latest, true, "sdk", "partner", "pw"),
            0);
        EXPECT_EQ(mask, c.expectedMask);
        EXPECT_EQ(latest, c.expectedLatest);
    }
    const auto inputs = ccdi_->inputs<ccd::SWUpdateCheckInput>("CCDISWUpdateCheck");
    ASSERT_FALSE(inputs.empty());
    EXPECT_TRUE(inputs[0].update_cache());
    EXPECT_EQ(inputs[0].partner_id(), "partner");
    EXPECT_EQ(inputs[0].sdk_version(), "sdk");

    ccdi_->script("CCDISWUpdateCheck", -9611);
    uint64_t mask = 99;
    std::optional<std::string> latest = "untouched";
    EXPECT_EQ(commander_->checkSoftwareUpdateForGUID("GUID", "1", &mask, &latest, false, "", "", ""), -9611);
    EXPECT_EQ(mask, 99u);
    EXPECT_EQ(latest, "untouched");
}

TEST_F(SoftwareUpdateTest, DictionariesAreEmptiedAndFilledWithEveryKey)
{
    ccdi_->script("CCDISWUpdateCheck", -14120);
    EXPECT_EQ(commander_->checkSoftwareUpdateForGUID("GUID", "1.0", false, "p", "SECRETPW", "s", nullptr), -14120);
    EXPECT_TRUE(command_test::loggedLine("Error! Fail to check software update for guid(GUID). Error Code: -14120"));

    fw::Dictionary values{{"stale", fw::Value(1)}};
    ccdi_->script("CCDISWUpdateGetDownloadProgress", -1);
    EXPECT_EQ(commander_->getSoftwareUpdateDownloadProgressByHandle(3, &values), -1);
    EXPECT_TRUE(values.empty());

    values["stale"] = fw::Value(1);
    ccdi_->script("CCDISWUpdateCheck", 0, checkAnswer(1, "2.0"));
    EXPECT_EQ(commander_->checkSoftwareUpdateForGUID("GUID", "1.0", true, "p", "SECRETPW", "s", &values), 0);
    const fw::Dictionary expected{
        {"updateMask", fw::Value(uint64_t{1})}, {"latestAppVersion", fw::Value("2.0")},
        {"latestCcdVersion", fw::Value("")},    {"appSize", fw::Value(uint64_t{0})},
        {"changeLog", fw::Value("")},           {"qa", fw::Value(false)},
        {"infraDownload", fw::Value(false)},
    };
    EXPECT_EQ(values, expected);
    EXPECT_EQ(command_test::clientLogText().find("SECRETPW"), std::string::npos);
}

TEST_F(SoftwareUpdateTest, WholeDownloadPollsOnTheClockAndReadsThePackageInAPrivateFolder)
{
    engine_->package = zipBytes({{"package.txt", kInstallUrl + "\r\n"}}, root_.file("scratch.zip"));
    scriptDownload({1, 1, 4});
    zaz::faults::ManualClock clock;
    const VPLTime__t before = clock.Monotonic();

    std::optional<fw::URL> url;
    ASSERT_EQ(commander_->getSoftwareUpdateForGUID("GUID", "3.0", "partner", "pw", "sdk", &url), 0);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), kInstallUrl);
    EXPECT_EQ(ccdi_->count("CCDISWUpdateGetDownloadProgress"), 3u);
    EXPECT_EQ(clock.Monotonic() - before, 2 * 250 * 1000u);
    EXPECT_EQ(ccdi_->inputs<ccd::SWUpdateBeginDownloadInput>("CCDISWUpdateBeginDownload")[0].app_version(), "4.0.0");
    EXPECT_FALSE(ccdi_->inputs<ccd::SWUpdateCheckInput>("CCDISWUpdateCheck")[0].update_cache());

    const fs::path exported(engine_->exportedTo);
    EXPECT_EQ(exported.filename(), "package.zip");
    EXPECT_TRUE(exported.parent_path().filename().string().starts_with("SW_UPDATE."));
    EXPECT_EQ(exported.parent_path().parent_path(), fs::path(VQFilePathManager::getTemporaryDirectory()));
    EXPECT_EQ(engine_->folderMode, 0700u);
    EXPECT_TRUE(updateFolders().empty());
}

TEST_F(SoftwareUpdateTest, FailedAndCancelledDownloadsGiveNegativeCodesAndLeaveNoFolder)
{
    engine_->package = zipBytes({{"package.txt", kInstallUrl}}, root_.file("scratch.zip"));

    scriptDownload({5});
    std::optional<fw::URL> url;
    EXPECT_EQ(commander_->getSoftwareUpdateForGUID("GUID", "3.0", "p", "pw", "s", &url),
              YUBCCDICommander::kErrorUpdateCancelled);
    EXPECT_EQ(ccdi_->count("CCDISWUpdateEndDownload"), 1u);

    scriptDownload({2});
    ccdi_->script("CCDISWUpdateEndDownload", -14328);
    EXPECT_EQ(commander_->getSoftwareUpdateForGUID("GUID", "3.0", "p", "pw", "s", &url), -14328);

    engine_->package = "not a zip";
    scriptDownload({4});
    EXPECT_EQ(commander_->getSoftwareUpdateForGUID("GUID", "3.0", "p", "pw", "s", &url), kUpdatePackageRefused);

    EXPECT_FALSE(url);
    EXPECT_TRUE(updateFolders().empty());
}

TEST_F(SoftwareUpdateTest, AFolderLeftByAnEarlierRunIsNeverRead)
{
    // What a run ended between the export and the clean-up leaves behind.
    const std::string stale = VQFilePathManager::getTemporaryDirectory() + "/SW_UPDATE";
    ASSERT_TRUE(fs::create_directories(stale));
    writeZip(stale + "/package.zip", {{"package.txt", kInstallUrl}});
    ASSERT_TRUE(zaz::test::WriteFile(stale + "/package.txt", kInstallUrl));

    engine_->package.clear();
    scriptDownload({4});
    std::optional<fw::URL> url;
    EXPECT_EQ(commander_->getSoftwareUpdateForGUID("GUID", "3.0", "p", "pw", "s", &url), kUpdatePackageRefused);
    EXPECT_FALSE(url);
    EXPECT_NE(fs::path(engine_->exportedTo).parent_path(), fs::path(stale));
}

TEST_F(SoftwareUpdateTest, PackagesAreReadOnlyThroughTheirTextEntry)
{
    const std::vector<std::string> hosts{"updates.example"};
    const std::string folder = root_.file("pkg");
    ASSERT_TRUE(fs::create_directories(folder));
    const std::string zipPath = folder + "/package.zip";
    const std::string valid = zipBytes({{"package.txt", kInstallUrl + " \n"}}, root_.file("scratch.zip"));

    struct Case {
        const char* what;
        std::string bytes;
        bool accepted;
    };
    const Case cases[] = {
        {"valid", valid, true},
        {"escaping entries beside it",
         zipBytes({{"../x", "out"}, {"/tmp/abs_update_entry", "out"}, {"package.txt", kInstallUrl}},
                  root_.file("scratch.zip")),
         true},
        {"symbolic link", zipBytes({{"package.txt", kInstallUrl, true}}, root_.file("scratch.zip")), false},
        {"truncated", valid.substr(0, valid.size() / 2), false},
        {"not a zip", kInstallUrl, false},
        {"5 KiB text", zipBytes({{"package.txt", kInstallUrl + std::string(5120, 'a')}}, root_.file("scratch.zip")),
         false},
        {"http", zipBytes({{"package.txt", "http://updates.example/x"}}, root_.file("scratch.zip")), false},
        {"other host", zipBytes({{"package.txt", "https://evilupdates.example/x"}}, root_.file("scratch.zip")), false},
        {"nested name", zipBytes({{"sub/package.txt", kInstallUrl}}, root_.file("scratch.zip")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(zaz::test::WriteFile(zipPath, c.bytes));
        std::optional<fw::URL> url;
        const int32_t code = readUpdateInstallUrl(zipPath, hosts, &url);
        if (c.accepted) {
            EXPECT_EQ(code, 0);
            ASSERT_TRUE(url);
            EXPECT_EQ(url->absoluteString(), kInstallUrl);
        } else {
            EXPECT_EQ(code, kUpdatePackageRefused);
            EXPECT_FALSE(url);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    }
    EXPECT_FALSE(fs::exists(root_.path() + "/x"));
    EXPECT_FALSE(fs::exists("/tmp/abs_update_entry"));
}

TEST_F(SoftwareUpdateTest, InstallHostsComeFromTheSettingElseTheInfrastructureDomain)
{
    EXPECT_EQ(updateInstallHosts("https://www.updates.example:443/x"), std::vector<std::string>{"updates.example"});
    EXPECT_EQ(updateInstallHosts("https://a.b.updates.example"), std::vector<std::string>{"b.updates.example"});
    // Nothing that would leave a top-level domain, or part of an address.
    for (const char* prefix : {"https://localhost", "", "https://cloud.example", "https://cloud.example.",
                               "https://www..example", "https://10.0.0.1", "https://[::1]:443"}) {
        EXPECT_TRUE(updateInstallHosts(prefix).empty()) << prefix;
    }
    ClientSettings::setForTesting("updateInstallHosts", fw::Value(fw::Array{fw::Value("cdn.example")}));
    EXPECT_EQ(updateInstallHosts("https://www.updates.example"), std::vector<std::string>{"cdn.example"});

    struct Case {
        const char* host;
        bool allowed;
    };
    for (const Case& c : {Case{"cdn.example", true}, Case{"DL.CDN.example", true}, Case{"evilcdn.example", false},
                          Case{"cdn.example.evil", false}, Case{"", false}}) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(isAllowedUpdateHost(c.host, {"cdn.example"}), c.allowed);
    }
}

} // namespace
} // namespace software_update_test
