#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/statvfs.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_log.h"
#include "fake_app_engine_manager.h"
#include "fw_assets_testing.h"
#include "fw_bundle.h"
#include "fw_dispatch_testing.h"
#include "fw_graphics.h"
#include "fw_sysconfig_testing.h"
#include "fw_image_testing.h"
#include "fw_testing.h"
#include "fw_ui_application.h"
#include "fw_ui_bars.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"
#include "photo_fixtures.h"
#include "recording_app_shell_view.h"
#include "vpl_syscall.h"
#include "vql_photo_handler.h"
#include "vql_preferences.h"

namespace vql_photo_handler_test {
namespace {

using app_testing::RecordingAppShellView;
using fw::ui::Image;
using fw::ui::Size;

// The free bytes the file system reports while a test sets them.
std::atomic<uint64_t> gFreeBytes{0};

int fakeStatvfs(const char*, struct statvfs* st)
{
    std::memset(st, 0, sizeof *st);
    st->f_frsize = 1;
    st->f_bsize = 1;
    st->f_bavail = gFreeBytes.load();
    return 0;
}

class PhotoHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app_log::resetForTesting();
        AppViews::resetForTesting();
        AppViews::installAppShell(shell_);
        fw::Bundle::setMainBundlePathForTesting(APP_BUNDLE_DIR);
        fw::Locale::setCurrentForTesting("en_US");
        fw::ui::Screen::main().resetForTesting();
        fw::ui::Device::currentDevice().resetForTesting();
        VQLPhotoHandler::resetForTesting();
    }
    void TearDown() override
    {
        VPLSyscall_Set("statvfs", nullptr);
        fw::ui::Screen::main().resetForTesting();
        fw::ui::Device::currentDevice().resetForTesting();
        fw::Locale::setCurrentForTesting("");
        fw::Bundle::setMainBundlePathForTesting("");
        AppViews::resetForTesting();
        app_log::resetForTesting();
    }

    static std::string localized(const std::string& key) { return fw::Bundle::mainBundle()->localizedString(key); }

    fw::testing::TempAppRoot root_;
    fw::testing::MainLoop loop_;
    std::shared_ptr<RecordingAppShellView> shell_ = std::make_shared<RecordingAppShellView>();
};

// A picture whose top-left quarter is red and the rest blue.
Image quarterPicture(uint32_t width, uint32_t height)
{
    auto context = fw::cg::BitmapContext::make(width, height, 1, true);
    context->setFillColor(fw::ui::Color::blueColor());
    context->fillRect(fw::ui::Rect::make(0, 0, width, height));
    context->setFillColor(fw::ui::Color::redColor());
    context->fillRect(fw::ui::Rect::make(0, 0, width / 2.0, height / 2.0));
    return Image::withBitmap(context->makeImage(), 1, 0);
}

bool isRed(const fw::cg::Rgba& p)
{
    return p.red > 200 && p.blue < 60;
}

TEST_F(PhotoHandlerTest, SizeTexts)
{
    struct Case {
        int64_t bytes;
        const char* text;
    };
    for (const Case& c : {Case{0, "0.0 KB"}, Case{1023, "1.0 KB"}, Case{1048576, "1024.0 KB"},
                          Case{1048577, "1.0 MB"}, Case{-5, "-0.0 KB"}}) {
        EXPECT_EQ(VQLPhotoHandler::getFileSize(c.bytes), c.text) << c.bytes;
    }
}

TEST_F(PhotoHandlerTest, DateTextsFromAnExifTextOrADate)
{
    std::optional<std::string> text = VQLPhotoHandler::getFormatDateString(fw::Value("2014:03:09 17:05:00"));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "2014/03/09 PM 05:05:00");
    std::optional<fw::Date> date = fw::DateFormatter("yyyy:MM:dd HH:mm:ss").fromString("2014:03:09 09:05:00");
    ASSERT_TRUE(date);
    EXPECT_EQ(VQLPhotoHandler::getFormatDateString(fw::Value(*date)), "2014/03/09 AM 09:05:00");
    EXPECT_FALSE(VQLPhotoHandler::getFormatDateString(fw::Value(20140309)));
    EXPECT_FALSE(VQLPhotoHandler::getFormatDateString(fw::Value("yesterday")));
}

TEST_F(PhotoHandlerTest, IdsAndPrefixes)
{
    EXPECT_EQ(VQLPhotoHandler::getThumbnailObjectId(std::string("42")), "thumbnail-42");
    EXPECT_EQ(VQLPhotoHandler::getCacheObjectId(std::string("42")), "cache-42");
    EXPECT_FALSE(VQLPhotoHandler::getCacheObjectId(std::nullopt));
    struct Case {
        std::optional<std::string> id;
        bool thumbnail;
        bool cache;
    };
    for (const Case& c : {Case{"thumbnail-1", true, false}, Case{"cache-1", false, true}, Case{"1-cache", false, false},
                          Case{"thumbnail", false, false}, Case{std::nullopt, false, false}}) {
        EXPECT_EQ(VQLPhotoHandler::isThumbnailPhotoObject(c.id), c.thumbnail) << c.id.value_or("null");
        EXPECT_EQ(VQLPhotoHandler::isCachePhotoObject(c.id), c.cache) << c.id.value_or("null");
        EXPECT_EQ(VQLPhotoHandler::isThumbnailOrCachePhotoObject(c.id), c.thumbnail || c.cache);
    }
}

TEST_F(PhotoHandlerTest, OrientationTables)
{
    EXPECT_EQ(VQLPhotoHandler::getCloudImageOrientation(6), 3);
    EXPECT_EQ(VQLPhotoHandler::getOrientationForPlayto(6), 2);
    for (int exif : {1, 9, -1}) {
        EXPECT_EQ(VQLPhotoHandler::getCloudImageOrientation(exif), 0) << exif;
        EXPECT_EQ(VQLPhotoHandler::getOrientationForPlayto(exif), 0) << exif;
    }
    // The two conversions undo each other for the four turns.
    for (int turn = 0; turn < 4; ++turn) {
        int exif = VQLPhotoHandler::getExifOrientationFromUIimageOrientation(turn);
        EXPECT_EQ(VQLPhotoHandler::getUIimageOrientationFromExifOrientation(exif), turn) << turn;
    }
    EXPECT_EQ(VQLPhotoHandler::getExifOrientationFromUIimageOrientation(1), 3);
    EXPECT_EQ(VQLPhotoHandler::getUIimageOrientationFromExifOrientation(3), 1);
    EXPECT_EQ(VQLPhotoHandler::getUIimageOrientationFromExifOrientation(2), 0); // mirrored: not known
    EXPECT_EQ(VQLPhotoHandler::getExifOrientationFromUIimageOrientation(5), 1);
    const int playto[] = {0, 1, 3, 2, 0};
    for (int o = 0; o < 5; ++o) {
        EXPECT_EQ(VQLPhotoHandler::getOrientationForPlaytoByImageOrientation(o), playto[o]) << o;
    }

    struct Mapping {
        int stored;
        int rotation;
        int expected;
    };
    for (const Mapping& m : {Mapping{2, 3, 0}, Mapping{0, 3, 3}, Mapping{3, 5, 1}, Mapping{1, 2, 3}, Mapping{2, 2, 1},
                             Mapping{3, 0, 3}, Mapping{7, 2, 2}}) {
        VQLPhotoPtr photo = app_testing::sharedPhoto(VQLSourceTypeSWM, "9");
        photo->setRotation(m.rotation);
        EXPECT_EQ(VQLPhotoHandler::mappingVistrelPhotoOrientation(m.stored, photo), m.expected)
            << m.stored << " " << m.rotation;
    }
}

TEST_F(PhotoHandlerTest, UprightDrawingTurnsTheCanvasAndThePixels)
{
    const Image picture = quarterPicture(400, 300);
    // Stored turned right: shown upright, the stored top left is at the top
    // right.
    std::optional<Image> turned = VQLPhotoHandler::scaleAndRotateImage(picture, Size{400, 300}, 3);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->imageOrientation(), 0);
    ASSERT_EQ(turned->pixelWidth(), 300u);
    ASSERT_EQ(turned->pixelHeight(), 400u);
    fw::cg::Bitmap pixels = *turned->cgImage();
    EXPECT_TRUE(isRed(pixels.pixelAt(225, 50)));
    EXPECT_FALSE(isRed(pixels.pixelAt(75, 50)));
    EXPECT_FALSE(isRed(pixels.pixelAt(225, 350)));

    std::optional<Image> copy = VQLPhotoHandler::scaleAndRotateImage(picture, Size{200, 150}, 0);
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->pixelWidth(), 200u);
    ASSERT_EQ(copy->pixelHeight(), 150u);
    EXPECT_TRUE(isRed(copy->cgImage()->pixelAt(20, 20)));
    EXPECT_FALSE(isRed(copy->cgImage()->pixelAt(180, 130)));

    for (int bad : {8, 9, -1}) {
        EXPECT_FALSE(VQLPhotoHandler::scaleAndRotateImage(picture, Size{400, 300}, bad)) << bad;
    }
    EXPECT_NE(app_log::textForTesting().find("Invalid image orientation"), std::string::npos);
}

// At the picture's own pixel size the drawing is a pure turn: every word of
// pictures of odd sizes and sides across more than one block lands where
// the plain per-pixel turn puts it, unchanged.
TEST_F(PhotoHandlerTest, UprightDrawingAtThePixelSizeMatchesThePlainTurn)
{
    fw::testing::expectTurnsMatchNaive([](const fw::cg::Bitmap& stored, int orientation) {
        const Image picture = Image::withBitmap(stored, 1, 0);
        const Size own{double(stored.width()), double(stored.height())};
        std::optional<Image> upright = VQLPhotoHandler::scaleAndRotateImage(picture, own, orientation);
        return upright ? upright->cgImage() : std::nullopt;
    });
}

// Every orientation drawn upright matches the platform's own upright drawing
// of the same stored pixels.
TEST_F(PhotoHandlerTest, UprightDrawingAgreesWithTheImagesOwnOrientation)
{
    const Image picture = quarterPicture(40, 30);
    for (int o = 0; o < 8; ++o) {
        std::optional<Image> upright = VQLPhotoHandler::scaleAndRotateImage(picture, Size{40, 30}, o);
        ASSERT_TRUE(upright) << o;
        const Image reference = Image::withBitmap(*picture.cgImage(), 1, o);
        const Size shown = reference.size();
        ASSERT_EQ(upright->pixelWidth(), uint32_t(shown.width)) << o;
        ASSERT_EQ(upright->pixelHeight(), uint32_t(shown.height)) << o;
        auto context = fw::cg::BitmapContext::make(uint32_t(shown.width), uint32_t(shown.height), 1, false);
        {
            fw::ui::ContextScope scope(*context);
            reference.drawInRect(fw::ui::Rect::make(0, 0, shown.width, shown.height));
        }
        fw::cg::Bitmap expected = context->makeImage();
        fw::cg::Bitmap actual = *upright->cgImage();
        for (uint32_t y = 3; y < expected.height(); y += 6) {
            for (uint32_t x = 3; x < expected.width(); x += 6) {
                EXPECT_EQ(isRed(actual.pixelAt(x, y)), isRed(expected.pixelAt(x, y)))
                    << "orientation " << o << " at " << x << "," << y;
            }
        }
    }
}

TEST_F(PhotoHandlerTest, CountTexts)
{
    auto album = [](int photos, int videos) {
        auto a = std::make_shared<VQLAlbum>();
        a->photoCount = photos;
        a->videoCount = videos;
        return a;
    };
    const std::string photo1 = fw::substitute(localized("STRING_COUNT_PHOTO"), {fw::Value(1)});
    const std::string video1 = fw::substitute(localized("STRING_COUNT_VIDEO"), {fw::Value(1)});
    const std::string photos0 = fw::substitute(localized("STRING_COUNT_PHOTOS"), {fw::Value(0)});
    const std::string photo0 = fw::substitute(localized("STRING_COUNT_PHOTO"), {fw::Value(0)});
    ASSERT_EQ(photo1, "1 Photo");
    EXPECT_EQ(VQLPhotoHandler::getAlbumCountStringFromAlbum(album(1, 1)), photo1 + ", " + video1);
    EXPECT_EQ(VQLPhotoHandler::getAlbumCountStringFromAlbum(album(0, 0)), photos0);
    EXPECT_EQ(VQLPhotoHandler::getAlbumCountStringFromAlbum(album(0, 3)), "3 Videos");
    EXPECT_EQ(VQLPhotoHandler::getAlbumCountStringFromAlbum(album(5, 0)), "5 Photos");
    EXPECT_FALSE(VQLPhotoHandler::getAlbumCountStringFromAlbum(nullptr));
    EXPECT_EQ(VQLPhotoHandler::getAlbumDescription(0, 0), photo0);
    EXPECT_EQ(VQLPhotoHandler::getAlbumDescription(0, 2), "2 Videos");
    EXPECT_EQ(VQLPhotoHandler::getAlbumDescription(2, 1), "2 Photos, 1 Video");
    EXPECT_EQ(VQLPhotoHandler::getAlbumDescription(1, 0), photo1);
}

TEST_F(PhotoHandlerTest, ChecksShowTheirAlertsThroughTheShell)
{
    struct Case {
        int network;
        int pc;
        bool network_ok;
        bool networkAndPc_ok;
        std::vector<std::string> alerts; // in order, over both checks
    };
    const std::vector<Case> cases = {
        {0, 2, false, false, {"showYourConnectionIsLost", "showYourConnectionIsLost"}},
        {1, 2, false, false, {"showAlertView", "showAlertView"}},
        {3, 2, true, true, {}},
        {3, 1, true, false, {"showCannotConnectToYourCloudPc"}},
        {2, 1, true, false, {"showCannotConnectToYourCloudPc"}},
    };
    for (const Case& c : cases) {
        shell_->clear();
        shell_->networkStatus_ = c.network;
        shell_->cloudPCConnectionStatus_ = c.pc;
        EXPECT_EQ(VQLPhotoHandler::checkNetworkStatus(), c.network_ok) << c.network;
        EXPECT_EQ(VQLPhotoHandler::checkNetworkAndCloudPCStatus(), c.networkAndPc_ok) << c.network << c.pc;
        EXPECT_EQ(VQLPhotoHandler::checkCloudPCStatus(), c.pc == 2);
        EXPECT_EQ(VQLPhotoHandler::getNetworkStatus(), c.network >= 2);
        std::vector<std::string> names;
        for (const app_testing::Call& call : shell_->calls()) {
            if (call.name.rfind("show", 0) == 0) {
                names.push_back(call.name);
            }
        }
        EXPECT_EQ(names, c.alerts) << c.network << " " << c.pc;
    }
    // The mobile-network alert: its title, message and two buttons.
    shell_->clear();
    shell_->networkStatus_ = 1;
    VQLPhotoHandler::checkNetworkStatus();
    std::vector<app_testing::Call> alerts = shell_->calls("showAlertView");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].arguments[0].asString(), localized("STRING_NETWROK_LOST_TITLE"));
    EXPECT_EQ(alerts[0].arguments[1].asString(), localized("STRING_YOU_HAVE_USE_MOBILE_NETWORK"));
    EXPECT_EQ(alerts[0].arguments[2].asString(), localized("STRING_CANCEL"));
    EXPECT_EQ(alerts[0].arguments[3], fw::Value(fw::Array{fw::Value(localized("STRING_SETTINGS"))}));
}

TEST_F(PhotoHandlerTest, OfflineIconOnlyForPcOnlyItems)
{
    VQLPhotoPtr shared = app_testing::sharedPhoto(VQLSourceTypeSWM, "77");
    VQLPhotoPtr pcOnly = app_testing::cloudPhoto();
    VQLPhotoPtr backedUp = app_testing::vistrelPhoto();
    backedUp->setVistrelFullResolutionURL(std::string("http://127.0.0.1/full"));
    VQLPhotoPtr fromThisDevice = app_testing::cloudPhoto();
    fromThisDevice->setAssetUrl(fw::URL::fromString("assets-library://asset/asset.JPG?id=1&ext=JPG"));
    for (int network : {0, 1, 3}) {
        for (int pc : {1, 2}) {
            shell_->networkStatus_ = network;
            shell_->cloudPCConnectionStatus_ = pc;
            const bool reachable = network == 3 && pc == 2;
            EXPECT_FALSE(VQLPhotoHandler::showCloudPCOfflineIcon(shared));
            EXPECT_FALSE(VQLPhotoHandler::showCloudPCOfflineIcon(backedUp));
            EXPECT_FALSE(VQLPhotoHandler::showCloudPCOfflineIcon(fromThisDevice));
            EXPECT_EQ(VQLPhotoHandler::showCloudPCOfflineIcon(pcOnly), !reachable) << network << " " << pc;
        }
    }
    EXPECT_FALSE(VQLPhotoHandler::showCloudPCOfflineIcon(nullptr));
    EXPECT_TRUE(VQLPhotoHandler::checkCanDeletable(pcOnly));
    EXPECT_TRUE(VQLPhotoHandler::checkCanDeletable(backedUp));
    EXPECT_FALSE(VQLPhotoHandler::checkCanDeletable(nullptr));
}

TEST_F(PhotoHandlerTest, StillPhotosAreCountedByType)
{
    app_testing::EngineItem movie;
    movie.fileFormat = "MOV";
    const std::vector<VQLPhotoPtr> photos = {app_testing::cloudPhoto(),       app_testing::cloudPhoto(movie),
                                             app_testing::vistrelPhoto(),     app_testing::sharedPhoto(3, "1"),
                                             app_testing::vistrelPhoto(movie), nullptr};
    // Cloud photo, backup-stream items and the shared photo; not the cloud
    // video.
    EXPECT_EQ(VQLPhotoHandler::getPhotosCount(photos), 4);
    EXPECT_EQ(VQLPhotoHandler::getPhotosCount({}), 0);
}

TEST_F(PhotoHandlerTest, CellularIsAnUpMobileInterface)
{
    fw::testing::FakeNetworkSource network;
    struct Case {
        std::vector<VPLNet_Interface> interfaces;
        bool unreadable;
        bool cellular;
    };
    VPLNet_Interface down = fw::testing::FakeNetworkSource::interface("wwan0", "10.0.0.2", 24, true);
    down.up = false;
    const std::vector<Case> cases = {
        {{fw::testing::FakeNetworkSource::interface("wlan0", "192.168.1.2", 24, false, true)}, false, false},
        {{fw::testing::FakeNetworkSource::interface("wwan0", "10.0.0.2", 24, true)}, false, true},
        {{down}, false, false},
        {{fw::testing::FakeNetworkSource::interface("wwan0", "10.0.0.2", 24, true)}, true, false},
    };
    for (const Case& c : cases) {
        network.setInterfaces(c.interfaces);
        network.setUnreadable(c.unreadable);
        EXPECT_EQ(VQLPhotoHandler::hasCellular(), c.cellular);
    }
}

TEST_F(PhotoHandlerTest, GridCellSizeByIdiomAndShorterSide)
{
    struct Case {
        Size screen;
        const char* model;
        double side;
    };
    for (const Case& c : {Case{{375, 667}, "Phone", 124}, Case{{414, 736}, "Phone", 136},
                          Case{{320, 568}, "Phone", 104}, Case{{667, 375}, "Phone", 124},
                          Case{{736, 414}, "Phone", 136}, Case{{568, 320}, "Phone", 104},
                          Case{{768, 1024}, "iPad", 164}, Case{{375, 667}, "iPad", 164}}) {
        fw::ui::Screen::main().setBoundsForTesting(c.screen, 2);
        fw::ui::Device::currentDevice().setModelForTesting(std::string(c.model));
        EXPECT_EQ(VQLPhotoHandler::getGridCellSize(), (Size{c.side, c.side})) << c.screen.width << " " << c.model;
    }
}

TEST_F(PhotoHandlerTest, TabBadgeShowsPositiveCounts)
{
    auto controller = std::make_shared<fw::ui::ViewController>();
    struct Case {
        int64_t count;
        std::optional<std::string> badge;
    };
    for (const Case& c : {Case{3, "3"}, Case{0, std::nullopt}, Case{1234567, "1234567"}, Case{-2, std::nullopt}}) {
        VQLPhotoHandler::seBadgeWithCount(c.count, controller);
        EXPECT_EQ(controller->tabBarItem()->badgeValue(), c.badge) << c.count;
    }
    VQLPhotoHandler::seBadgeWithCount(5, nullptr); // nothing to badge
}

TEST_F(PhotoHandlerTest, CameraNeedsRoomAndPhotoAccess)
{
    fw::testing::PhotoLibraryFixture fixture(root_);
    VPLSyscall_Set("statvfs", reinterpret_cast<VPLSyscall_fn_t>(&fakeStatvfs));
    auto delegate = std::make_shared<ImagePickerControllerDelegate>();
    auto controller = std::make_shared<fw::ui::ViewController>();
    struct Case {
        uint64_t freeBytes;
        fw::assets::AuthorizationStatus access;
        const char* shown;
        bool permission;
    };
    for (const Case& c : {Case{3145728, fw::assets::AuthorizationStatus::authorized, "showNoFreeSpace", true},
                          Case{3145729, fw::assets::AuthorizationStatus::authorized, "presentCameraPicker", true},
                          Case{1u << 30, fw::assets::AuthorizationStatus::denied, "showAccessCameraAlert", false}}) {
        shell_->clear();
        VQLPreferences::setAccessPhotoPermissionValue(!c.permission);
        VQLPreferences::setAccessAssetsOnceValue(false);
        gFreeBytes = c.freeBytes;
        fw::assets::PhotoLibrary::setAuthorizationStatusForTesting(c.access);
        VQLPhotoHandler::callSystemCamera(delegate, controller);
        ASSERT_TRUE(loop_.drainUntil([&] { return shell_->count(c.shown) == 1; })) << c.freeBytes;
        loop_.drain();
        EXPECT_EQ(shell_->calls().size(), 1u) << c.freeBytes;
        EXPECT_EQ(VQLPreferences::getAccessPhotoPermissionValue(), c.permission);
        EXPECT_EQ(VQLPreferences::getAccessAssetsOnce(), c.permission);
    }
    std::vector<app_testing::Call> picker = shell_->calls("presentCameraPicker");
    shell_->clear();
    fw::assets::PhotoLibrary::setAuthorizationStatusForTesting(fw::assets::AuthorizationStatus::authorized);
    VQLPhotoHandler::callSystemCamera(delegate, controller);
    ASSERT_TRUE(loop_.drainUntil([&] { return shell_->count("presentCameraPicker") == 1; }));
    picker = shell_->calls("presentCameraPicker");
    EXPECT_EQ(picker[0].arguments[0].asObject<ImagePickerControllerDelegate>(), delegate);
    EXPECT_EQ(picker[0].arguments[1].asObject<fw::ui::ViewController>(), controller);
    fw::assets::PhotoLibrary::setAuthorizationStatusForTesting(std::nullopt);
}

TEST_F(PhotoHandlerTest, FreeSpaceIsZeroWhenUnreadable)
{
    VPLSyscall_Set("statvfs", reinterpret_cast<VPLSyscall_fn_t>(&fakeStatvfs));
    gFreeBytes = 123456;
    EXPECT_EQ(VQLPhotoHandler::getFreeDiskspace(), 123456u);
    VPLSyscall_Set("statvfs", reinterpret_cast<VPLSyscall_fn_t>(+[](const char*, struct statvfs*) {
                       errno = EIO;
                       return -1;
                   }));
    EXPECT_EQ(VQLPhotoHandler::getFreeDiskspace(), 0u);
}

TEST_F(PhotoHandlerTest, PhotoDetailOfACloudPhoto)
{
    fw::ui::Screen::main().setBoundsForTesting(Size{375, 667}, 2);
    app_testing::EngineItem item;
    item.fileSize = 2048;
    VQLPhotoPtr photo = app_testing::cloudPhoto(item);
    photo->setDimensions(std::string("640 x 480"));
    VQLPhotoHandler::showPhotoDetail(photo);
    std::vector<app_testing::Call> alerts = shell_->calls("showAlertView");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].arguments[0].asString(), localized("STRING_DETAIL_TITLE"));
    const std::string message = alerts[0].arguments[1].asString().value_or("");
    EXPECT_EQ(message.rfind("Photo name: IMG_0001.JPG\nResolution: 640 x 480 pixels\nFile size: 2.0 KB\nDate & time: "
                            "2024/01/31 PM 11:59",
                            0),
              0u)
        << message;
    EXPECT_EQ(alerts[0].arguments[2].asString(), localized("STRING_OK"));
}

TEST_F(PhotoHandlerTest, PhotoDetailOfACameraRollPhoto)
{
    fw::testing::PhotoLibraryFixture fixture(root_);
    fw::testing::LibraryPicture picture;
    picture.dateTimeOriginal = "2019:05:01 10:00:00";
    fixture.addJpeg("IMG_1.JPG", picture);
    fixture.addJpeg("IMG_2.JPG");
    fixture.addFile("notes.txt", "not a picture");
    fixture.rescan();
    std::vector<VQLPhotoPtr> photos;
    fixture.library()->enumerateGroups(
        fw::assets::kGroupSavedPhotos,
        [&photos](const fw::assets::GroupPtr& group, bool*) {
            if (group) {
                group->enumerateAssets({}, [&photos](const fw::assets::AssetPtr& asset, size_t, bool*) {
                    if (asset) {
                        photos.push_back(app_testing::cameraRollPhoto(asset));
                    }
                });
            }
        },
        [](const fw::ErrorPtr&) {});
    ASSERT_TRUE(loop_.drainUntil([&] { return photos.size() == 3; }));
    std::map<std::string, std::string> messages;
    for (const VQLPhotoPtr& photo : photos) {
        shell_->clear();
        VQLPhotoHandler::showPhotoDetail(photo);
        std::vector<app_testing::Call> alerts = shell_->calls("showAlertView");
        messages[photo->asset()->defaultRepresentation().filename()] =
            alerts.empty() ? "none" : alerts[0].arguments[1].asString().value_or("");
    }
    const std::string size = VQLPhotoHandler::getFileSize(int64_t(fixture.jpegBytes(picture).size()));
    EXPECT_EQ(messages["IMG_1.JPG"], "Photo name: IMG_1.JPG\nResolution: 64x48 pixels\nFile size: " + size +
                                         "\nDate & time: 2019/05/01 AM 10:00");
    // Without a capture time the file's own date is shown.
    EXPECT_EQ(messages["IMG_2.JPG"].rfind("Photo name: IMG_2.JPG\nResolution: 64x48 pixels\nFile size: ", 0), 0u);
    EXPECT_NE(messages["IMG_2.JPG"].find("\nDate & time: 20"), std::string::npos);
    EXPECT_EQ(messages["notes.txt"], "none"); // neither photo nor video
}

TEST_F(PhotoHandlerTest, ImagesAreReadFromFilesAndTheLocalServiceOnlyOffTheMainThread)
{
    const std::string path = root_.file("thumb.jpg");
    ASSERT_TRUE(fw::writeFileAtomically(path, fw::Data(fw::testing::PhotoLibraryFixture::jpegBytes({}))));
    VQLPhotoPtr photo = app_testing::vistrelPhoto();
    photo->setThumbnailURL(fw::URL::fileURL(path));
    photo->setLocalURL(fw::URL::fromString("http://127.0.0.3:9/elsewhere.jpg"));
    // On the main thread nothing is read.
    EXPECT_FALSE(VQLPhotoHandler::getImageFromURL(photo, true));
    std::optional<Image> thumbnail;
    std::optional<Image> other;
    std::thread worker([&] {
        thumbnail = VQLPhotoHandler::getImageFromURL(photo, true);
        other = VQLPhotoHandler::getImageFromURL(photo, false);
    });
    worker.join();
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->pixelWidth(), 64u);
    // Another host is never asked (with or without the service's credential).
    EXPECT_FALSE(other);
}

// The local service is asked with its credential; another loopback host,
// also serving pictures, is never asked at all.
TEST_F(PhotoHandlerTest, LocalServiceImagesCarryTheCredentialToTheServiceOnly)
{
    const std::string jpeg = fw::testing::PhotoLibraryFixture::jpegBytes({});
    struct Host {
        httplib::Server server;
        std::mutex mutex;
        std::vector<std::string> credentials; // one per request
        int port = 0;
        std::thread thread;
    };
    Host service;
    Host other;
    for (const auto& [listed, address] :
         {std::pair<Host*, const char*>{&service, "127.0.0.1"}, {&other, "127.0.0.2"}}) {
        Host* host = listed;
        host->server.Get("/thumb", [host, &jpeg](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard<std::mutex> lock(host->mutex);
            host->credentials.push_back(request.get_header_value("X-zaz-local"));
            response.set_content(jpeg, "image/jpeg");
        });
        host->server.set_keep_alive_max_count(1); // one request a connection: stop() waits for none
        host->port = host->server.bind_to_any_port(address);
        ASSERT_GT(host->port, 0);
        host->thread = std::thread([host] { host->server.listen_after_bind(); });
        // A stop reaches only a server already listening: one stopped before
        // its thread got there (the other host, never asked, may be) would
        // listen for ever and hold the join below.
        for (int waited = 0; !host->server.is_running() && waited < 60000; waited++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(host->server.is_running());
    }
    auto engine = std::make_shared<app_testing::FakeAppEngineManager>();
    engine->setLocalHostUrl(fw::URL::fromString("http://127.0.0.1:" + std::to_string(service.port)));
    engine->setLocalHttpHeaders({{"X-zaz-local", "credential-1"}});
    AppViews::installEngineManager(engine);

    auto photoAt = [](const std::string& url) {
        VQLPhotoPtr photo = app_testing::cloudPhoto();
        photo->setThumbnailURL(fw::URL::fromString(url));
        return photo;
    };
    VQLPhotoPtr atService = photoAt("http://127.0.0.1:" + std::to_string(service.port) + "/thumb");
    VQLPhotoPtr elsewhere = photoAt("http://127.0.0.2:" + std::to_string(other.port) + "/thumb");
    std::optional<Image> fromService;
    std::optional<Image> fromElsewhere;
    std::thread worker([&] {
        fromService = VQLPhotoHandler::getImageFromURL(atService, false);
        fromElsewhere = VQLPhotoHandler::getImageFromURL(elsewhere, true);
    });
    worker.join();
    for (Host* host : {&service, &other}) {
        host->server.stop();
        host->thread.join();
    }
    ASSERT_TRUE(fromService);
    EXPECT_EQ(fromService->pixelWidth(), 64u);
    EXPECT_EQ(service.credentials, std::vector<std::string>{"credential-1"});
    EXPECT_FALSE(fromElsewhere);
    EXPECT_TRUE(other.credentials.empty());
}

TEST_F(PhotoHandlerTest, WelcomePageFlag)
{
    EXPECT_FALSE(VQLPhotoHandler::isTouchWelcomePage());
    VQLPhotoHandler::setIsTouchWelcomePage(true);
    EXPECT_TRUE(VQLPhotoHandler::isTouchWelcomePage());
    VQLPhotoHandler::setIsTouchWelcomePage(false);
    EXPECT_FALSE(VQLPhotoHandler::isTouchWelcomePage());
}

TEST_F(PhotoHandlerTest, ResizableAndColourImages)
{
    std::optional<Image> stretched = VQLPhotoHandler::getResizableImage("VQAlertView.bundle/button-cancel");
    ASSERT_TRUE(stretched);
    const Size size = stretched->size();
    EXPECT_EQ(stretched->capInsets(),
              (fw::ui::EdgeInsets{size.height / 2, size.width / 2, size.height / 2, size.width / 2}));
    EXPECT_EQ(stretched->resizingMode, Image::ResizingMode::stretch);
    EXPECT_FALSE(VQLPhotoHandler::getResizableImage("no such image"));
    Image red = VQLPhotoHandler::imageWithColor(fw::ui::Color::redColor());
    EXPECT_EQ(red.size(), (Size{1, 1}));
    EXPECT_TRUE(isRed(red.cgImage()->pixelAt(0, 0)));
}

} // namespace
} // namespace vql_photo_handler_test
