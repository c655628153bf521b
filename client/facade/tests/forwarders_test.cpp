// The engine-manager forwarders: one guard over all of them, each result
// kind, the fixed arguments the facade adds, and the hexadecimal scan.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_events_fixture.h"
#include "fw_file.h"
#include "fw_user_defaults.h"
#include "recording_event_report.h"
#include "vq_media_records.h"
#include "yub_event_report_manager.h"

namespace forwarders_test {
namespace {

using engine_events_test::ForwardingDelegate;
using Text = YUBClientManager::Text;

class ForwardersTest : public engine_events_test::EngineEventsTest {
protected:
    void startSignedIn() { start(std::make_shared<ForwardingDelegate>(0), engine_events_test::kTitleType1, 42); }
};

int64_t codeOf(const fw::ErrorPtr& error)
{
    return error ? error->code() : 0;
}

// Each guarded forwarder with its required arguments missing, answering the
// code of its error (the returned one or the slot's).
std::vector<std::pair<std::string, std::function<int64_t(YUBClientManager&)>>> guardedCalls()
{
    using F = std::function<int64_t(YUBClientManager&)>;
    const auto slot = [](auto call) {
        return F([call](YUBClientManager& f) {
            fw::ErrorPtr error;
            call(f, &error);
            return codeOf(error);
        });
    };
    const auto direct = [](auto call) { return F([call](YUBClientManager& f) { return codeOf(call(f)); }); };
    return {
        {"syncPelna", direct([](YUBClientManager& f) { return f.syncPelna(); })},
        {"deleteVistrelItemByTitle", direct([](YUBClientManager& f) { return f.deleteVistrelItemByTitle("t", "c"); })},
        {"triggerVistrelUpload", direct([](YUBClientManager& f) { return f.triggerVistrelUpload(); })},
        {"sendFileToVistrel", direct([](YUBClientManager& f) { return f.sendFileToVistrel("/p"); })},
        {"clearCrUploadFolder", direct([](YUBClientManager& f) { return f.clearCrUploadFolder(); })},
        {"deleteMedia", direct([](YUBClientManager& f) { return f.deleteMedia("photo", "1"); })},
        {"deleteFolder", direct([](YUBClientManager& f) { return f.deleteFolder("photo", "c", "1"); })},
        {"rotateImage", direct([](YUBClientManager& f) { return f.rotateImage("photo", "1", 90, "jpg"); })},
        {"removePhoto", direct([](YUBClientManager& f) { return f.removePhoto("1", "a"); })},
        {"addPhoto new", direct([](YUBClientManager& f) { return f.addPhoto("1", "a", "n"); })},
        {"addPhoto existing", direct([](YUBClientManager& f) { return f.addPhoto("1", "a"); })},
        {"createNewVirtualAlbum", direct([](YUBClientManager& f) { return f.createNewVirtualAlbum("d", "n"); })},
        {"deleteVirtualAlbum", direct([](YUBClientManager& f) { return f.deleteVirtualAlbum("a"); })},
        {"photoSharingSetEnabled", direct([](YUBClientManager& f) { return f.photoSharingSetEnabled(true); })},
        {"photoSharingStoreFile", direct([](YUBClientManager& f) {
             return f.photoSharingStoreFile(std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr);
         })},
        {"photoSharingShareFileByCompId", direct([](YUBClientManager& f) {
             return f.photoSharingShareFileByCompId(0, std::nullopt, std::nullopt, false);
         })},
        {"photoSharingUnshareFileByCompId",
         direct([](YUBClientManager& f) { return f.photoSharingUnshareFileByCompId(0, std::nullopt, std::nullopt); })},
        {"photoSharingDeleteFileByCompId",
         direct([](YUBClientManager& f) { return f.photoSharingDeleteFileByCompId(0, std::nullopt); })},
        {"unlinkDevice", direct([](YUBClientManager& f) { return f.unlinkDevice(5); })},
        {"updateUseMobileNetwork", direct([](YUBClientManager& f) { return f.updateUseMobileNetwork(true); })},
        {"readVistrelPhotosByIndexWithError",
         slot([](YUBClientManager& f, fw::ErrorPtr* e) { EXPECT_FALSE(f.readVistrelPhotosByIndexWithError(e)); })},
        {"readPhotoAlbumsFromCCDWithError",
         slot([](YUBClientManager& f, fw::ErrorPtr* e) { EXPECT_FALSE(f.readPhotoAlbumsFromCCDWithError(e)); })},
        {"readPhotosFromCCDWithError",
         slot([](YUBClientManager& f, fw::ErrorPtr* e) { EXPECT_FALSE(f.readPhotosFromCCDWithError(e)); })},
        {"readPhotosInAlbum",
         slot([](YUBClientManager& f, fw::ErrorPtr* e) { EXPECT_FALSE(f.readPhotosInAlbum("a", e)); })},
        {"readSongsWithError", slot([](YUBClientManager& f, fw::ErrorPtr* e) { EXPECT_FALSE(f.readSongsWithError(e)); })},
        {"uploadPhotoAtPath", direct([](YUBClientManager& f) {
             int32_t id = -1;
             return f.uploadPhotoAtPath("/p", std::string("c"), "a", &id);
         })},
        {"uploadPhotoAtPath without collection", direct([](YUBClientManager& f) {
             int32_t id = -1;
             return f.uploadPhotoAtPath("/p", "a", &id);
         })},
        {"uploadMusicAtPath", direct([](YUBClientManager& f) {
             int32_t id = -1;
             return f.uploadMusicAtPath("/p", &id);
         })},
        {"getMediaAsyncUploadProgressByRequestId", direct([](YUBClientManager& f) {
             fw::Dictionary progress;
             return f.getMediaAsyncUploadProgressByRequestId(1, &progress);
         })},
        {"cancelMediaAsyncUploadByRequestId",
         direct([](YUBClientManager& f) { return f.cancelMediaAsyncUploadByRequestId(1); })},
        {"getSyncStatusForFeature",
         slot([](YUBClientManager& f, fw::ErrorPtr* e) { EXPECT_EQ(f.getSyncStatusForFeature(1, e), 0); })},
        {"photoSharingQuerySharedByMeWithSelection", slot([](YUBClientManager& f, fw::ErrorPtr* e) {
             EXPECT_FALSE(f.photoSharingQuerySharedByMeWithSelection(std::nullopt, std::nullopt, e));
         })},
        {"photoSharingQuerySharedWithMeWithSelection", slot([](YUBClientManager& f, fw::ErrorPtr* e) {
             EXPECT_FALSE(f.photoSharingQuerySharedWithMeWithSelection(std::nullopt, std::nullopt, e));
         })},
        {"sendInfraHttpRequest", slot([](YUBClientManager& f, fw::ErrorPtr* e) {
             int32_t status = -1;
             EXPECT_FALSE(f.sendInfraHttpRequest(std::nullopt, 1, std::nullopt, &status, e));
         })},
        {"getObjectIdForPhoto", slot([](YUBClientManager& f, fw::ErrorPtr* e) {
             EXPECT_FALSE(f.getObjectIdForPhoto("/p", std::string("c"), "a", e));
         })},
        {"getObjectIdForPhoto without collection",
         slot([](YUBClientManager& f, fw::ErrorPtr* e) { EXPECT_FALSE(f.getObjectIdForPhoto("/p", "a", e)); })},
        {"getDevicesError", slot([](YUBClientManager& f, fw::ErrorPtr* e) { EXPECT_FALSE(f.getDevicesError(e)); })},
        {"getDeviceIdWithError",
         slot([](YUBClientManager& f, fw::ErrorPtr* e) { EXPECT_EQ(f.getDeviceIdWithError(e), 0u); })},
        {"updateDevice", direct([](YUBClientManager& f) { return f.updateDevice(0, std::nullopt); })},
        {"updateRegisterToken",
         direct([](YUBClientManager& f) { return f.updateRegisterToken(std::nullopt, std::nullopt); })},
        {"pushNotificationToAppName", direct([](YUBClientManager& f) {
             return f.pushNotificationToAppName(std::nullopt, std::nullopt, std::nullopt);
         })},
    };
}

TEST_F(ForwardersTest, GuardsAnswerNotStartedThenNotSignedInWhateverTheArguments)
{
    const auto calls = guardedCalls();
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(*facade()), -50003) << name;
    }
    start(std::make_shared<ForwardingDelegate>(0));
    // The event loop keeps dequeuing on its own thread; only the other calls
    // are the forwarders'.
    const auto callsBesideTheEventLoop = [this] {
        const auto names = ccdi_->calls();
        return std::count_if(names.begin(), names.end(),
                             [](const std::string& call) { return call.rfind("CCDIEvents", 0) != 0; });
    };
    const auto engineCalls = callsBesideTheEventLoop();
    const auto localCalls = service_.requests().size();
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(*facade()), -50005) << name;
    }
    // Nothing reached the engine or its local service.
    EXPECT_EQ(callsBesideTheEventLoop(), engineCalls);
    EXPECT_EQ(service_.requests().size(), localCalls);
    EXPECT_FALSE(fw::UserDefaults::standardUserDefaults()->objectForKey("keyUseMobileNetwork"));
}

TEST_F(ForwardersTest, SignedInArgumentsAreChecked)
{
    startSignedIn();
    EXPECT_EQ(facade()->photoSharingShareFileByCompId(0, std::string("n"), std::string("r"), true)->code(), -50009);
    EXPECT_EQ(facade()->photoSharingUnshareFileByCompId(3, std::string("n"), std::nullopt)->code(), -50009);
    EXPECT_EQ(facade()->photoSharingDeleteFileByCompId(3, std::nullopt)->code(), -50009);
    EXPECT_EQ(facade()->photoSharingStoreFile(std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr)->code(),
              -50009);
    fw::ErrorPtr error;
    EXPECT_FALSE(facade()->sendInfraHttpRequest(std::nullopt, 1, std::nullopt, nullptr, &error));
    EXPECT_EQ(error->code(), -50009);
    EXPECT_EQ(ccdi_->count("CCDISharedFilesShareByCompId"), 0u);
    EXPECT_EQ(ccdi_->count("CCDIInfraHttpRequest"), 0u);
}

TEST_F(ForwardersTest, ListReadsReturnTheListAlsoWithTheEnginesError)
{
    startSignedIn();
    ccdi_->script("CCDIMCAQueryMetadataObjects", -14120);
    fw::ErrorPtr error;
    const auto photos = facade()->readPhotosFromCCDWithError(&error);
    ASSERT_TRUE(photos);
    EXPECT_TRUE(photos->empty());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -14120);
    // Success leaves the slot alone.
    error = nullptr;
    EXPECT_TRUE(facade()->readPhotosFromCCDWithError(&error));
    EXPECT_FALSE(error);
}

TEST_F(ForwardersTest, VirtualAlbumGetsDestinationAndNameAndRefusesAnOption)
{
    startSignedIn();
    auto pc = std::make_shared<VQDevice>();
    pc->setDeviceId(9);
    pc->setConnectionState(2);
    VQCCDManager::sharedCCDManager()->setMediaServer(pc);
    familysvc::Reply answer;
    answer.contentType = "application/json";
    answer.body = "0";
    service_.Script("POST", "/rexe/", answer);
    service_.Script("PUT", "/rexe/", answer);
    const auto lines = [this] {
        std::vector<std::string> sent;
        for (const auto& request : service_.requests()) {
            if (request.target.starts_with("/rexe/execute/9/")) {
                sent.push_back(request.body);
            }
        }
        return sent;
    };
    EXPECT_FALSE(facade()->createNewVirtualAlbum("d", "n"));
    EXPECT_EQ(lines(), std::vector<std::string>{"--command create_virtual_album --folder_name n --destination d "
                                                "--mediatype Photo"});
    // A name that would be an option of the PC's program: refused, not sent.
    const auto refused = facade()->createNewVirtualAlbum("d", "--command delete_folder");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), -1);
    EXPECT_EQ(lines().size(), 1u);
}

TEST_F(ForwardersTest, MobileNetworkIsStoredOnlyOnceTheEngineAccepted)
{
    startSignedIn();
    const auto defaults = fw::UserDefaults::standardUserDefaults();
    // Whether a file of the defaults holds the key.
    const auto flushed = [] {
        const auto names = fw::FileManager::defaultManager()->contentsOfDirectory(fw::FileManager::preferencesDirectory());
        for (const auto& name : names.value_or(std::vector<std::string>{})) {
            if (zaz::test::ReadFile(fw::FileManager::preferencesDirectory() + "/" + name).find("keyUseMobileNetwork") !=
                std::string::npos) {
                return true;
            }
        }
        return false;
    };
    ccdi_->script("CCDIUpdateSyncSettings", -14120);
    EXPECT_EQ(facade()->updateUseMobileNetwork(true)->code(), -14120);
    EXPECT_FALSE(defaults->objectForKey("keyUseMobileNetwork"));
    EXPECT_FALSE(flushed());

    EXPECT_FALSE(facade()->updateUseMobileNetwork(true));
    EXPECT_TRUE(defaults->boolForKey("keyUseMobileNetwork"));
    EXPECT_TRUE(flushed());
    // The unguarded form only answers the engine's code.
    ccdi_->script("CCDIUpdateSyncSettings", -14120);
    EXPECT_EQ(facade()->setUseMobileNetwork(false), -14120);
    EXPECT_TRUE(defaults->boolForKey("keyUseMobileNetwork"));
}

// The settings screen hands its stored preference on each time it appears,
// also when a sign-out pops the account page off it after the engine's user
// is gone: the engine is not asked then (it would log that it finds no
// user), and the answer is the engine's own for nobody signed in.
TEST_F(ForwardersTest, MobileNetworkUseWithNobodySignedInIsNotSentToTheEngine)
{
    startSignedIn();
    const size_t sent = ccdi_->count("CCDIUpdateSyncSettings");
    EXPECT_EQ(facade()->setUseMobileNetwork(true), 0);
    ASSERT_EQ(ccdi_->count("CCDIUpdateSyncSettings"), sent + 1);

    VQCCDManager::sharedCCDManager()->clearUserData();
    EXPECT_EQ(facade()->setUseMobileNetwork(true), -14118);
    EXPECT_EQ(ccdi_->count("CCDIUpdateSyncSettings"), sent + 1);
}

TEST_F(ForwardersTest, EventsAlwaysGoOutAsAppTracking)
{
    auto events = std::make_shared<RecordingEventReportManager>();
    YUBEventReportManager::install(events);
    events->answer = YUBErrorManager::errorWithErrorCode(-50008);
    EXPECT_EQ(facade()->sendEventWithEventType("other", "tap", fw::Dictionary{{"k", fw::Value(1)}})->code(), -50008);
    EXPECT_EQ(events->events(), std::vector<std::string>{"appEventTracking tap with parameters"});
    YUBEventReportManager::install(nullptr);
}

TEST_F(ForwardersTest, WithNothingInstalledEventsGoToTheRealReports)
{
    YUBEventReportManager::install(nullptr);
    // Not launched, so no partner id: the reports themselves refuse, no
    // stand-in answers.
    const fw::ErrorPtr error = facade()->sendEventWithEventType("appEventTracking", "tap", std::nullopt);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), -50001);
    EXPECT_EQ(error->localizedDescription(), "This partner id is invalid.");
}

TEST(HexStringTest, ScansAnUnsigned32BitNumber)
{
    const std::pair<const char*, uint64_t> cases[] = {
        {"0x1A", 26},        {"1a", 26},      {"zz", 0}, {"FFFFFFFF1", 4294967295u}, {"ffffffff", 4294967295u},
        {"  0X10g5", 16},    {"0x", 0},       {"", 0},   {"7fffffffffffffffffff", 4294967295u},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(YUBClientManager::convertHexString(text), value) << text;
    }
}

} // namespace
} // namespace forwarders_test
