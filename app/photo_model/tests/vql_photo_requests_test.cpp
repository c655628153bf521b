#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "call_log.h"
#include "facade_views_test_base.h"
#include "app_log.h"
#include "fw_assets_testing.h"
#include "fw_dispatch_testing.h"
#include "fw_file.h"
#include "fw_testing.h"
#include "fw_ui_application.h"
#include "photo_fixtures.h"
#include "vql_assets_manager.h"
#include "vql_photo_handler.h"
#include "vql_photo_manager.h"
#include "vql_resize_operation.h"

namespace vql_photo_requests_test {
namespace {

using Image = std::shared_ptr<fw::ui::Image>;
using Mpo = std::shared_ptr<VQLMultiPictureObject>;
using Object = PhotoManagerView::ImageObject;

// One answer of an image or file request.
struct Answer {
    VQLPhotoPtr photo;
    int32_t code = -1;
    Object image;
    std::optional<fw::URL> file;
};

class PhotoRequestsTest : public FacadeViewsTest {
protected:
    PhotoManagerView::ImageRequestCallback into(std::vector<Answer>& answers)
    {
        return [&answers](const VQLPhotoPtr& photo, int32_t code, Object image) {
            answers.push_back(Answer{photo, code, std::move(image), std::nullopt});
        };
    }
    PhotoManagerView::FileRequestCallback filesInto(std::vector<Answer>& answers)
    {
        return [&answers](const VQLPhotoPtr& photo, int32_t code, std::optional<fw::URL> file) {
            answers.push_back(Answer{photo, code, std::monostate{}, std::move(file)});
        };
    }
    // The download requests as "URL id name offline priority".
    std::vector<std::string> requested() const
    {
        std::vector<std::string> out;
        for (const app_testing::Call& call : downloads_->calls("downloadURL")) {
            std::string line;
            for (const fw::Value& value : call.arguments) {
                line += (line.empty() ? "" : " ") + (value.isNull() ? std::string("-") : value.stringValue());
            }
            out.push_back(line);
        }
        return out;
    }
    // Ends the waiting downloads of that id from another thread, as the
    // download queue does.
    void answerFromWorker(const std::string& objectId, const std::optional<std::string>& path)
    {
        std::thread([&] { downloads_->answerDownload(objectId, path); }).join();
    }
    Object heldImage(const VQLPhotoPtr& photo)
    {
        Image image = facade()->checkFromDownloadCacheWithPhoto(photo);
        return image ? Object(image) : Object();
    }
    static uint32_t widthOf(const Object& object)
    {
        const Image* image = std::get_if<Image>(&object);
        return image && *image ? (*image)->pixelWidth() : 0;
    }
};

// The cheapest held copy wins: the backup stream's low-resolution copy over
// the PC's rendition, which a later request finds held as a plain image.
TEST_F(PhotoRequestsTest, HeldCopiesAnswerAtOnceCheapestFirst)
{
    VQLPhotoPtr photo = app_testing::cloudPhoto();
    hold("cache-obj-1", jpeg("cache.jpg", 64, 48));
    hold("full-501", jpeg("full.jpg", 80, 60));
    EXPECT_EQ(widthOf(heldImage(photo)), 64u);
    hold("low-501", jpeg("low.jpg", 32, 24));
    EXPECT_EQ(widthOf(heldImage(photo)), 32u);

    std::vector<Answer> answers;
    shell_->cloudPCConnectionStatus_ = 2;
    facade()->getImageByPhoto(photo, 5, into(answers));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].code, 5);
    EXPECT_EQ(widthOf(answers[0].image), 32u);
    EXPECT_TRUE(requested().empty());
    EXPECT_FALSE(facade()->checkFromDownloadCacheWithPhoto(app_testing::cloudPhoto({.id = "other", .compId = "9"})));
}

// With the PC online a PC photo is fetched as a rendition the size of the
// screen's height in pixels, kept as "cache-" + object id at high priority;
// two requests of the same photo each get their own code back, and a failed
// rendition falls back to the backup stream's low-resolution copy.
TEST_F(PhotoRequestsTest, APCPhotoIsFetchedAsAScreenSizedRendition)
{
    shell_->cloudPCConnectionStatus_ = 2;
    VQLPhotoPtr photo = app_testing::cloudPhoto();
    photo->setVistrelLowResolutionURL(std::string("http://127.0.0.1:1/stream/low"));
    std::vector<Answer> answers;
    facade()->getImageByPhoto(photo, 3, into(answers));
    facade()->getImageByPhoto(photo, 7, into(answers));
    const std::string rendition =
        "http://127.0.0.1:8080/media/obj-1?fmt=JPG&height=1334&width=1334 cache-obj-1 cache-obj-1.JPG 0 4";
    EXPECT_EQ(requested(), (std::vector<std::string>{rendition, rendition}));
    EXPECT_TRUE(answers.empty());
    answerFromWorker("cache-obj-1", jpeg("r.jpg", 64, 48));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].code, 3);
    EXPECT_EQ(answers[1].code, 7);
    EXPECT_EQ(widthOf(answers[0].image), 64u);
    EXPECT_EQ(widthOf(answers[1].image), 64u);

    answers.clear();
    downloads_->clear();
    VQLPhotoPtr failing = app_testing::cloudPhoto({.id = "f", .compId = "77"});
    failing->setVistrelLowResolutionURL(std::string("http://127.0.0.1:1/stream/low77"));
    facade()->getFullScreenSizeImageFromCloudPC(failing, into(answers), 9);
    answerFromWorker("cache-f", std::nullopt);
    ASSERT_EQ(requested().size(), 2u);
    EXPECT_EQ(requested()[1], "http://127.0.0.1:1/stream/low77 low-77 low-77 0 4");
    answerFromWorker("low-77", jpeg("l.jpg", 32, 24));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].code, 9);
    EXPECT_EQ(widthOf(answers[0].image), 32u);
}

// With the PC offline and no backup-stream copy there is nowhere to ask:
// nothing is queued and no answer comes.
TEST_F(PhotoRequestsTest, NoPCAndNoBackupCopyAnswersNothing)
{
    shell_->cloudPCConnectionStatus_ = 1;
    VQLPhotoPtr photo = app_testing::cloudPhoto({.compId = std::nullopt});
    std::vector<Answer> answers;
    facade()->getImageByPhoto(photo, 1, into(answers));
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(requested().empty());
    facade()->getImageByPhoto(nullptr, 1, into(answers));
    EXPECT_TRUE(answers.empty());
}

// A multi-picture photo from the PC answers its pictures and points its
// local URL at the rendition; found in the download cache later it is a
// plain image of that file.
TEST_F(PhotoRequestsTest, AMultiPicturePhotoFromThePC)
{
    shell_->cloudPCConnectionStatus_ = 2;
    VQLPhotoPtr photo = app_testing::cloudPhoto({.fileFormat = "mpo"});
    const std::string file = root_.path() + "/m.mpo";
    std::ofstream(file, std::ios::binary) << fw::testing::PhotoLibraryFixture::mpoBytes(false, {64, 48, "", 0});
    std::vector<Answer> answers;
    facade()->getImageByPhoto(photo, 2, into(answers));
    ASSERT_EQ(requested().size(), 1u);
    EXPECT_EQ(requested()[0],
              "http://127.0.0.1:8080/media/obj-1?fmt=JPG&height=1334&width=1334 cache-obj-1 cache-obj-1.mpo 0 4");
    answerFromWorker("cache-obj-1", file);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Mpo>(answers[0].image));
    EXPECT_EQ(photo->localURL(), fw::URL::fileURL(file));

    facade()->getImageByPhoto(photo, 4, into(answers));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(widthOf(answers[1].image), 64u);
    EXPECT_EQ(requested().size(), 1u);
}

// The rendition's and the thumbnail's files for the cast device, and a
// cloud photo's full file from the PC kept offline under its object id
// while the PC is online, else the backup stream's full copy.
TEST_F(PhotoRequestsTest, FilesOfAPCPhoto)
{
    VQLPhotoPtr photo = app_testing::cloudPhoto();
    photo->setThumbnailURL(fw::URL::fromString("http://127.0.0.1:8080/thumb/obj-1"));
    photo->setVistrelFullResolutionURL(std::string("http://127.0.0.1:1/stream/full"));
    std::vector<Answer> answers;
    facade()->getFullScreenSizeUrl(photo, filesInto(answers), 6);
    std::optional<fw::URL> thumbnail;
    facade()->getThumbnailUrlByPhoto(photo, [&](const VQLPhotoPtr&, std::optional<fw::URL> file) { thumbnail = file; });
    shell_->cloudPCConnectionStatus_ = 2;
    facade()->getUrlByPhoto(photo, 8, filesInto(answers));
    shell_->cloudPCConnectionStatus_ = 0;
    facade()->getUrlByPhoto(photo, 9, filesInto(answers));
    EXPECT_EQ(requested(), (std::vector<std::string>{
                               "http://127.0.0.1:8080/media/obj-1?fmt=JPG&height=1334&width=1334 cache-obj-1 "
                               "cache-obj-1.JPG 0 4",
                               "http://127.0.0.1:8080/thumb/obj-1 thumbnail-obj-1 thumbnail-obj-1.JPG 0 0",
                               "http://127.0.0.1:8080/media/obj-1 obj-1 - 1 4",
                               "http://127.0.0.1:1/stream/full full-501 full-501 0 4",
                           }));
    const std::string file = jpeg("f.jpg", 8, 8);
    for (const char* id : {"cache-obj-1", "thumbnail-obj-1", "obj-1", "full-501"}) {
        answerFromWorker(id, file);
    }
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].code, 6);
    EXPECT_EQ(answers[1].code, 8);
    EXPECT_EQ(answers[2].code, 9);
    for (const Answer& answer : answers) {
        EXPECT_EQ(answer.file, fw::URL::fileURL(file));
    }
    EXPECT_EQ(thumbnail, fw::URL::fileURL(file));

    // A format that is no plain extension, or none at all, names the
    // rendition by its id and the format it is asked in: a cast receiver
    // that takes the file by its name sees the JPEG it is.
    struct Format {
        std::optional<std::string> format;
        const char* name;
    };
    const Format formats[] = {
        {"x/../../y", "cache-h.JPG"},
        {std::nullopt, "cache-h.JPG"},
        {"", "cache-h.JPG"},
        {"png", "cache-h.png"},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.format.value_or("(none)"));
        downloads_->clear();
        facade()->getFullScreenSizeUrl(app_testing::cloudPhoto({.id = "h", .fileFormat = f.format}), nullptr, 1);
        EXPECT_EQ(requested(), (std::vector<std::string>{
                                   "http://127.0.0.1:8080/media/obj-1?fmt=JPG&height=1334&width=1334 cache-h " +
                                   std::string(f.name) + " 0 4"}));
    }
}

class CameraRollRequestsTest : public PhotoRequestsTest {
protected:
    // A photo over the library file of that name, its asset URL set.
    VQLPhotoPtr assetPhoto(const std::string& name)
    {
        fixture_.rescan();
        VQLPhotoPtr found;
        VQLAssetsManager::defaultAssetsManager()->enumAllAssetsGroup([&](std::vector<VQLAlbumPtr>& albums) {
            for (const VQLAlbumPtr& album : albums) {
                album->alassetsGroup->enumerateAssets({}, [&](const fw::assets::AssetPtr& asset, size_t, bool*) {
                    if (asset && asset->defaultRepresentation().filename() == name) {
                        found = VQLPhoto::init();
                        found->setAssetUrl(asset->url());
                    }
                });
            }
        });
        EXPECT_TRUE(loop_.drainUntil([&] { return found != nullptr; }));
        return found;
    }

    fw::testing::MainLoop loop_;
    fw::testing::PhotoLibraryFixture fixture_{root_};
};

// A camera-roll photo whose picture was deleted from the library: its rows
// go (camera-roll source) or only lose their link (any other source), and
// the answer comes from the download cache.
TEST_F(CameraRollRequestsTest, AGoneAssetCleansTheCatalogueAndAnswersFromElsewhere)
{
    struct Case {
        int32_t source;
        const char* cleanUp;
    } cases[] = {{VQLSourceTypeCameraRoll, "removeLocalAssetFromDB"},
                 {VQLSourceTypeVistrel, "removeLocalAssetDataFromDB"}};
    const std::string held = jpeg("held.jpg", 32, 24);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cleanUp);
        catalogue_->clear();
        const std::string name = "a" + std::to_string(c.source) + ".jpg";
        fixture_.addJpeg("Trip/" + name, {200, 100, "", 0});
        VQLPhotoPtr photo = assetPhoto(name);
        ASSERT_TRUE(photo);
        photo->setSourceType(c.source);
        photo->setObjectID("id" + std::to_string(c.source));
        hold("cache-id" + std::to_string(c.source), held);

        std::vector<Answer> answers;
        facade()->getImageByPhoto(photo, 1, into(answers));
        ASSERT_TRUE(loop_.drainUntil([&] { return !answers.empty(); }));
        EXPECT_EQ(widthOf(answers[0].image), 200u);
        EXPECT_EQ(catalogue_->calls().size(), 0u);

        fixture_.removeFile("Trip/" + name);
        fixture_.rescan();
        facade()->getImageByPhoto(photo, 2, into(answers));
        ASSERT_TRUE(loop_.drainUntil([&] { return answers.size() == 2; }));
        EXPECT_EQ(answers[1].code, 2);
        EXPECT_EQ(widthOf(answers[1].image), 32u);
        EXPECT_EQ(catalogue_->count(c.cleanUp), 1u);
        EXPECT_EQ(catalogue_->calls().size(), 1u);
    }
}

// A camera-roll photo's copy for sharing goes into the private share
// folder; a title from outside that is no plain file name gives way to the
// object id, and a second share of the same name replaces the first file.
TEST_F(CameraRollRequestsTest, ASharedCameraRollCopyIsNamedSafelyInThePrivateFolder)
{
    fixture_.addJpeg("x.jpg", {40, 30, "", 0});
    VQLPhotoPtr photo = assetPhoto("x.jpg");
    ASSERT_TRUE(photo);
    photo->setObjectID(std::string("obj-9"));
    photo->setFileFormat(std::string("jpg"));
    const std::string folder = fw::FileManager::temporaryDirectory() + "/share";
    struct Case {
        const char* title;
        std::string path;
    } cases[] = {
        {"../../etc/x", folder + "/obj-9.jpg"}, {"IMG 1", folder + "/IMG 1.jpg"}, {"IMG 1", folder + "/IMG 1.jpg"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        photo->setTitle(std::string(c.title));
        std::vector<Answer> answers;
        facade()->getUrlByPhoto(photo, 4, filesInto(answers));
        ASSERT_TRUE(loop_.drainUntil([&] { return !answers.empty(); }));
        EXPECT_EQ(answers[0].code, 4);
        ASSERT_TRUE(answers[0].file);
        EXPECT_EQ(answers[0].file->path(), c.path);
        struct stat st {};
        ASSERT_EQ(lstat(c.path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(std::filesystem::file_size(c.path), std::filesystem::file_size(fixture_.path("x.jpg")));
    }
    EXPECT_FALSE(std::filesystem::exists(root_.path() + "/etc/x.jpg"));

    // Gone from the library: no bytes, no file.
    fixture_.removeFile("x.jpg");
    fixture_.rescan();
    std::vector<Answer> answers;
    facade()->getUrlByPhoto(photo, 5, filesInto(answers));
    ASSERT_TRUE(loop_.drainUntil([&] { return !answers.empty(); }));
    EXPECT_FALSE(answers[0].file);
}

// A delegate that records what it is handed and passes it on to the
// callback, as the data source does.
class RecordingResizeDelegate final : public ImageResizeDoneDelegate {
public:
    void imageResizeDidFinish(int32_t requestCode, const VQLPhotoPtr& photo, PhotoImageObject image,
                              const PhotoImageCallback& callback) override
    {
        codes.push_back(requestCode);
        if (callback) {
            callback(requestCode, photo, std::move(image));
        }
    }
    std::vector<int32_t> codes;
};

// What one resize operation delivered: to the delegate, to the callback,
// and the download requests it caused.
struct Delivered {
    std::vector<int32_t> delegateCodes;
    std::vector<Answer> callbacks;
};

// The resize operation answers from the device when it can; it fetches only
// with a usable network or for a photo of this device's library, sends
// multi-picture photos to the callback alone, still images to a live
// delegate, and nothing at all once cancelled before it runs.
TEST_F(CameraRollRequestsTest, TheResizeOperationDeliversByKindNetworkAndDelegate)
{
    const std::string mpo = root_.path() + "/m.mpo";
    std::ofstream(mpo, std::ios::binary) << fw::testing::PhotoLibraryFixture::mpoBytes(false, {64, 48, "", 0});
    fixture_.addJpeg("lib.jpg", {120, 90, "", 0});
    VQLPhotoPtr library = assetPhoto("lib.jpg");
    ASSERT_TRUE(library);
    VQLPhotoPtr multi = app_testing::cloudPhoto({.id = "m", .fileFormat = "MPO"});
    hold("m", mpo);
    VQLPhotoPtr still = app_testing::cloudPhoto({.id = "s"});
    hold("s", jpeg("s.jpg", 64, 48));
    VQLPhotoPtr remote = app_testing::cloudPhoto({.id = "r", .compId = std::nullopt});

    struct Case {
        const char* name;
        VQLPhotoPtr photo;
        int32_t network;
        bool withDelegate;
        bool cancelled;
        size_t delegateCalls;
        size_t callbacks;
        uint32_t width;
    } cases[] = {
        {"cached multi-picture, delegate set", multi, 3, true, false, 0, 1, 0},
        {"cached still, delegate set", still, 0, true, false, 1, 1, 64},
        {"cached still, no delegate", still, 0, false, false, 0, 1, 64},
        {"nothing cached, status 1, cloud photo", remote, 1, true, false, 0, 0, 0},
        {"nothing cached, status 0, library photo", library, 0, true, false, 1, 1, 120},
        {"cancelled before it runs", still, 3, true, true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        downloads_->clear();
        shell_->networkStatus_ = c.network;
        auto delegate = std::make_shared<RecordingResizeDelegate>();
        std::vector<Answer> callbacks;
        auto operation =
            VQLResizeOperation::make(11, c.photo, c.withDelegate ? delegate : std::weak_ptr<ImageResizeDoneDelegate>(),
                                     [&callbacks](int32_t code, const VQLPhotoPtr& photo, PhotoImageObject image) {
                                         callbacks.push_back(Answer{photo, code, std::move(image), std::nullopt});
                                     });
        if (c.cancelled) {
            operation->cancel();
        }
        operation->start();
        operation.reset();
        if (c.callbacks > 0) {
            ASSERT_TRUE(loop_.drainUntil([&] { return callbacks.size() == c.callbacks; }));
        }
        loop_.drain();
        EXPECT_EQ(delegate->codes.size(), c.delegateCalls);
        ASSERT_EQ(callbacks.size(), c.callbacks);
        EXPECT_EQ(downloads_->count("downloadURL"), 0u);
        for (const Answer& answer : callbacks) {
            EXPECT_EQ(answer.code, 11);
            EXPECT_EQ(answer.photo, c.photo);
            if (c.photo == multi) {
                EXPECT_TRUE(std::holds_alternative<Mpo>(answer.image));
            } else {
                EXPECT_EQ(widthOf(answer.image), c.width);
            }
        }
    }
}

// A fetch once started delivers to the delegate that is alive when the
// answer comes, else to the callback; the operation lives until then.
TEST_F(PhotoRequestsTest, AStartedFetchDeliversToTheDelegateAliveAtItsAnswer)
{
    shell_->networkStatus_ = 3;
    shell_->cloudPCConnectionStatus_ = 2;
    for (bool keepDelegate : {true, false}) {
        SCOPED_TRACE(keepDelegate ? "delegate kept" : "delegate gone");
        const std::string id = keepDelegate ? "kept" : "gone";
        downloads_->clear();
        auto delegate = std::make_shared<RecordingResizeDelegate>();
        std::vector<Answer> callbacks;
        std::weak_ptr<VQLResizeOperation> alive;
        {
            auto operation =
                VQLResizeOperation::make(5, app_testing::cloudPhoto({.id = id}), delegate,
                                         [&callbacks](int32_t code, const VQLPhotoPtr& photo, PhotoImageObject image) {
                                             callbacks.push_back(Answer{photo, code, std::move(image), std::nullopt});
                                         });
            alive = operation;
            operation->start();
        }
        ASSERT_EQ(downloads_->count("downloadURL"), 1u);
        EXPECT_FALSE(alive.expired());
        if (!keepDelegate) {
            delegate.reset();
        }
        answerFromWorker("cache-" + id, jpeg(id + ".jpg", 64, 48));
        ASSERT_EQ(callbacks.size(), 1u);
        EXPECT_EQ(callbacks[0].code, 5);
        EXPECT_EQ(widthOf(callbacks[0].image), 64u);
        if (delegate) {
            EXPECT_EQ(delegate->codes, std::vector<int32_t>{5});
        }
        downloads_->clear();
        EXPECT_TRUE(alive.expired());
    }
}

} // namespace
} // namespace vql_photo_requests_test
