#include "engine_fixture.h"

#include <algorithm>
#include <filesystem>

#include "ccd_storage.h"
#include "client_log.h"
#include "collection_file_writer.h"
#include "mca.h"
#include "src/log_internal.h"
#include "media_catalog.h"
#include "metadata_cache.h"
#include "vpl_connect_to.h"
#include "vq_file_path_manager.h"

familysvc::IdentityStandIn* EngineFixture::standIn_ = nullptr;
familysvc::OpsServices* EngineFixture::ops_ = nullptr;
zaz::test::TempDir* EngineFixture::suiteDir_ = nullptr;

// One stand-in for the whole program: the engine keeps the device
// credentials it got from the first one for the rest of the process.
void EngineFixture::SetUpTestSuite()
{
    if (standIn_ != nullptr) {
        return;
    }
    suiteDir_ = new zaz::test::TempDir();
    standIn_ = new familysvc::IdentityStandIn();
    ops_ = new familysvc::OpsServices(standIn_->server);
    ASSERT_TRUE(standIn_->Start(suiteDir_->file("ca.pem")));
}

void EngineFixture::TearDownTestSuite() {}

void EngineFixture::releaseStandIn()
{
    if (standIn_ == nullptr) {
        return;
    }
    standIn_->server.Stop();
    delete ops_;
    ops_ = nullptr;
    delete standIn_;
    standIn_ = nullptr;
    delete suiteDir_;
    suiteDir_ = nullptr;
}

namespace {

class StandInRelease : public ::testing::Environment {
public:
    void TearDown() override { EngineFixture::releaseStandIn(); }
};

const ::testing::Environment* const kStandInRelease = ::testing::AddGlobalTestEnvironment(new StandInRelease);

} // namespace

std::string EngineFixture::documents() const
{
    return VQFilePathManager::getDocumentDirectory();
}

void EngineFixture::SetUp()
{
    VQFilePathManager::resetForTesting();
    client_log::resetForTesting();
    ASSERT_TRUE(standIn_->WriteEngineConfig(documents() + "/conf", suiteDir_->file("ca.pem")));
    ASSERT_NO_FATAL_FAILURE(sendServiceHostsHere());
    standIn_->identity.FailAlways("GetCloudInfo", 0);
    // The stand-in serves every case of the program: what an earlier case
    // scripted or recorded there is no part of this one.
    ops_->Reset();
    view_.setTitleId("0000000604000004");
    view_.setPartnerId("orvo");
    commander_ = std::make_shared<YUBCCDICommander>(port_, view_);
}

void EngineFixture::sendServiceHostsHere()
{
    // Beside the infrastructure hosts the configuration already names, the
    // notification host the engine connects to after a sign-in and the
    // report host of the layers above it: no case looks a name up through
    // the machine's resolver, whether or not the stand-in answers it.
    const std::string here = ":443=127.0.0.1:" + std::to_string(standIn_->server.port());
    const std::string domain = familysvc::InfraServices::kDefaultDomain;
    const std::string added = ",ans-c7." + domain + here + ",api." + domain + here;
    const std::string file = documents() + "/conf/common.conf";
    std::string conf = zaz::test::ReadFile(file);
    const std::string key = "\nconnectTo = ";
    const size_t line = conf.find(key);
    ASSERT_NE(line, std::string::npos) << conf;
    const size_t end = std::min(conf.find('\n', line + key.size()), conf.size());
    conf.insert(end, added);
    ASSERT_TRUE(zaz::test::WriteFile(file, conf));
    // The same list for the process at once: what runs before the engine
    // starts (and sets it from its configuration) is sent here too.
    const std::string list = conf.substr(line + key.size(), end + added.size() - line - key.size());
    ASSERT_EQ(VPLNet_SetConnectTo(list.c_str()), 0) << list;
}

void EngineFixture::TearDown()
{
    // Whoever started the engine: this fixture, or the manager or facade of
    // a case that ended before its own stop (a failed check). The next case's
    // start waits for an engine still running to exit, which nothing would
    // ever ask it to; a stop of a stopped engine does nothing.
    commander_->stop();
    started_ = false;
    VPLNet_SetConnectTo(nullptr);
    VQFilePathManager::resetForTesting();
    client_log::resetForTesting();
    // The engine's logger belongs to the process and keeps the root it was
    // started on: the next case's engine starts it on that case's own root.
    LOG_ResetForTest();
}

void EngineFixture::startEngine()
{
    ASSERT_EQ(commander_->startWithServiceType(1, view_.titleId(), view_.partnerId()), 0);
    started_ = true;
}

void EngineFixture::stopEngine()
{
    if (started_) {
        commander_->stop();
        started_ = false;
    }
}

int32_t EngineFixture::signInAlice(uint64_t* userId)
{
    ccd::LoginInput input;
    input.set_user_name("alice");
    input.set_password("alice-password");
    ccd::LoginOutput output;
    const int32_t code = port_->CCDILogin(input, &output);
    if (code == 0 && userId != nullptr && output.has_user_id()) {
        *userId = output.user_id();
    }
    return code;
}

int32_t EngineFixture::seedPhoto(const SeededPhoto& photo)
{
    char folder[1024];
    const int length = CCDStorage_GetUserMmDir(kAliceUserId, sizeof(folder), folder);
    if (length < 0 || length >= static_cast<int>(sizeof(folder))) {
        return -1;
    }
    const std::string mm = folder;
    media_metadata::ContentDirectoryObject item;
    item.set_object_id(photo.objectId);
    item.set_media_source(media_metadata::MEDIA_SOURCE_1);
    auto* image = item.mutable_image_item();
    image->set_absolute_path("/Pictures/" + photo.album + "/" + photo.title + ".jpg");
    image->set_title(photo.title);
    image->set_album_name(photo.album);
    image->set_album_id(photo.album);
    image->set_date_time(1);
    image->set_file_size(photo.thumbnail.size());
    image->set_thumbnail(photo.title + ".jpg");
    if (!photo.fileFormat.empty()) {
        image->set_file_format(photo.fileFormat);
    }
    media_metadata::ContentDirectoryObject album;
    album.set_object_id(photo.album);
    album.set_media_source(media_metadata::MEDIA_SOURCE_1);
    album.mutable_image_album()->set_album_name(photo.album);
    mm_testing::PutCollectionFile(mm, MCA_CATALOG_PHOTO, photo.mediaServer, photo.album, 1,
                                  mm_testing::CollectionFileBytes({item, album}));

    const std::string thumbnails =
        formCollectionFilePath(mm, MCA_CATALOG_PHOTO, MCA_FORMAT_THUMBNAIL, photo.mediaServer, photo.album, false, 0);
    std::string name;
    if (thumbnails.empty() || formThumbnailFilename(photo.objectId, "jpg", name) != 0) {
        return -1;
    }
    std::error_code made;
    std::filesystem::create_directories(thumbnails, made);
    if (made || !zaz::test::WriteFile(thumbnails + "/" + name, photo.thumbnail)) {
        return -1;
    }
    return MCAUpdateMetadataDB(MCA_CATALOG_PHOTO);
}
