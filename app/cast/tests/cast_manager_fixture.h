// The cast controller on the test's main loop: a recording play-to manager
// whose devices, selection and play state the test sets, the slideshow
// coordinator's recorder, a photo manager and an asset library that answer
// on worker threads, a strings table of distinct "%@" texts, and a window
// for the chooser and the bar views.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_views.h"
#include "fake_app_engine_manager.h"
#include "fake_app_facade.h"
#include "fw_dispatch_testing.h"
#include "fw_file.h"
#include "fw_notification.h"
#include "fw_queue.h"
#include "fw_testing.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_uidriver.h"
#include "fw_ui_sheet.h"
#include "fw_uikit_testing.h"
#include "manual_clock.h"
#include "recording_app_shell_view.h"
#include "recording_photo_manager_view.h"
#include "recording_slideshow_manager_view.h"
#include "vq_alert_view.h"
#include "vql_cast_manager.h"
#include "vql_event_reporter.h"
#include "vql_loading_activity_alert.h"
#include "vql_photo.h"

namespace cast_manager_test {

using DevicePtr = VQLCastPlayTo::DevicePtr;

// Each call makes a new object, so two calls with the same id give equal ids but different
// pointers. The media tests list and select "TV" that way, and code that looked for the selected
// device by pointer would not find it in the list.
inline DevicePtr receiver(const std::string& id, const std::string& name, uint16_t port = 8009)
{
    return std::make_shared<fw::cast::Device>(id, name, "127.0.0.1", port, "Loopback receiver");
}
// Goes through the device type's own cloudPC factory instead of the plain constructor receiver()
// uses, so a test can select a PC target and see the controller take its object-id route.
inline DevicePtr cloudPC()
{
    return std::make_shared<fw::cast::Device>(fw::cast::Device::cloudPC("pc-1", "Study PC", "10.10.10.10", 0, "PC"));
}

// Every call recorded with its arguments; the answers are the fields.
class RecordingPlayTo final : public VQLCastPlayTo, public app_testing::CallLog {
public:
    void performScan(bool start) override { record("performScan", {fw::Value(start)}); }
    // Both scan forms record under one name. The number of arguments tells them apart: one for the
    // plain form, two when an app type is given.
    void performScan(bool start, int32_t appType) override
    {
        record("performScan", {fw::Value(start), fw::Value(appType)});
    }
    std::vector<DevicePtr> arrayOfPlayToDevices() override
    {
        // The list is copied under the lock, so a caller on another thread goes through its own
        // copy while setDevices() replaces the original.
        std::lock_guard<std::mutex> lock(mutex_);
        return devices;
    }
    DevicePtr selectedDevice() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return selected;
    }
    // A null device is recorded as an empty id. Connecting changes nothing else: `selected` stays
    // as it was until the test calls setDevices(), so a test decides when a connection has taken
    // effect.
    void connectToDevice(const DevicePtr& device) override
    {
        record("connectToDevice", {fw::Value(device ? device->deviceID : std::string())});
    }
    void disconnectFromDevice() override { record("disconnectFromDevice"); }
    int32_t playToManagerStatus() override { return status; }
    double playToManagerPosition() override { return pcPosition; }
    double playToManagerDuration() override { return pcDuration; }
    std::optional<fw::cast::MediaStatus> castMediaStatus() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return mediaStatus;
    }
    double approximateStreamPosition() override { return castPosition; }
    // The transport calls report success without touching `status`, the positions or the media
    // status. A test that wants the target to look paused or moved sets those fields itself.
    bool playMedia() override
    {
        record("playMedia");
        return true;
    }
    bool pauseMedia() override
    {
        record("pauseMedia");
        return true;
    }
    bool playStreamFrom(double seconds) override
    {
        record("playStreamFrom", {fw::Value(seconds)});
        return true;
    }
    bool setVolume(double level) override
    {
        record("setVolume", {fw::Value(level)});
        return true;
    }
    bool castMediaWithObjectID(const std::string& objectId, const std::string& mediaType, bool autoplay,
                               double from) override
    {
        record("castMediaWithObjectID",
               {fw::Value(objectId), fw::Value(mediaType), fw::Value(autoplay), fw::Value(from)});
        return true;
    }
    // Both forms record "castMediaURL": URL (null for none), content type,
    // orientation, cover (null), autoplay, start, and whether the call came
    // on the main thread.
    bool castMediaURL(const std::optional<fw::URL>& url, const std::string& contentType, int32_t orientation,
                      bool autoplay, double from) override
    {
        return castMediaURL(url, contentType, orientation, std::nullopt, MediaTexts{}, autoplay, from);
    }
    bool castMediaURL(const std::optional<fw::URL>& url, const std::string& contentType, int32_t orientation,
                      const std::optional<fw::URL>& coverImage, const MediaTexts&, bool autoplay, double from) override
    {
        // A missing URL becomes a null value, which a test can tell from an empty string. The
        // texts are not recorded.
        auto text = [](const std::optional<fw::URL>& u) { return u ? fw::Value(u->absoluteString()) : fw::Value(); };
        record("castMediaURL", {text(url), fw::Value(contentType), fw::Value(orientation), text(coverImage),
                                fw::Value(autoplay), fw::Value(from), fw::Value(fw::isMainThread())});
        // A cast without a URL is refused but has already been recorded, so a count of
        // "castMediaURL" includes refused casts.
        return url.has_value();
    }

    // Replaces list and selection under one lock. Leaving out `chosen` clears the selection:
    // setDevices({receiver("tv", "TV")}) means a device was found but none is connected.
    void setDevices(std::vector<DevicePtr> list, DevicePtr chosen = nullptr)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        devices = std::move(list);
        selected = std::move(chosen);
    }
    void setMediaStatus(std::optional<fw::cast::MediaStatus> status)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        mediaStatus = std::move(status);
    }

    // Tests write these fields directly while the controller may read them from another thread, so
    // they are atomic. The values that are not plain numbers are kept behind the mutex below.
    std::atomic<int32_t> status{0};
    std::atomic<double> pcPosition{0};
    std::atomic<double> pcDuration{0};
    std::atomic<double> castPosition{0};

private:
    std::mutex mutex_;
    std::vector<DevicePtr> devices;
    DevicePtr selected;
    std::optional<fw::cast::MediaStatus> mediaStatus;
};

// The photo manager's file requests answered on a worker thread: each of the
// three answers the file the test set, or none.
class WorkerPhotoManager final : public app_testing::RecordingPhotoManagerView {
public:
    // The answer is copied into the block when the request is made. Changing `fullResolution`
    // afterwards affects later requests only, and the worker never reads this object, so it may
    // finish after the manager is gone.
    void getVistrelFullResolutionUrl(const std::shared_ptr<VQLPhoto>& photo, const PhotoFileBlock& block) override
    {
        record("getVistrelFullResolutionUrl");
        answer([photo, block, file = fullResolution] { block(photo, file); });
    }
    // The request code goes back unchanged between the photo and the file, so the caller can match
    // the answer to its request.
    void getFullScreenSizeUrl(const std::shared_ptr<VQLPhoto>& photo, const FileRequestCallback& completion,
                              int32_t requestCode) override
    {
        record("getFullScreenSizeUrl");
        answer([photo, completion, requestCode, file = rendition] { completion(photo, requestCode, file); });
    }
    void getThumbnailUrlByPhoto(const std::shared_ptr<VQLPhoto>& photo, const FileCallback& completion) override
    {
        record("getThumbnailUrlByPhoto");
        answer([photo, completion, file = thumbnail] { completion(photo, file); });
    }
    // An empty field still produces an answer, one without a file. That is how a test drives the
    // controller on to its next fallback.
    std::optional<fw::URL> fullResolution, rendition, thumbnail;

private:
    // Each request gets its own detached thread, so answers to several requests may arrive in any
    // order and there is nothing to join. Tests wait on the recorded calls or drain the main loop
    // until the effect shows.
    static void answer(std::function<void()> block) { std::thread(std::move(block)).detach(); }
};

// The camera roll's assets from the library folder, answered on the
// library's delivery queue (a worker queue in these tests).
class LibraryAssets final : public AssetsManagerView {
public:
    // The enumerations never call back, so a caller waiting for a list from them would wait for
    // good. Only the lookup by URL is answered here.
    void enumAllAssetsCameraRoll(std::function<void(bool, std::shared_ptr<VQLAlbum>)>) override {}
    void getAllPhotosFromCameraRoll(std::function<void(bool*, std::vector<std::shared_ptr<VQLPhoto>>)>) override {}
    void enumAllAssetsGroup(std::function<void(std::vector<std::shared_ptr<VQLAlbum>>&)>) override {}
    void enumAssetsFromGroup(fw::assets::GroupPtr, bool, fw::assets::EnumerationOptions,
                             std::function<void(fw::assets::GroupPtr, std::vector<fw::assets::AssetPtr>)>) override
    {
    }
    // `answered` counts the answers once each has been handled.
    void getAssetByURL(const fw::URL& url, std::function<void(fw::assets::AssetPtr)> callback) override
    {
        // `this` is captured bare in both handlers, so the view has to outlive each answer that is
        // still due.
        library->assetForURL(
            url,
            [this, callback](const fw::assets::AssetPtr& asset) {
                callback(asset);
                ++answered;
            },
            [this, callback](const fw::ErrorPtr&) {
                // A lookup error reaches the caller as a null asset, and it counts as an answer
                // too, so a test can wait on `answered` whether or not the asset was found.
                callback(nullptr);
                ++answered;
            });
    }
    std::atomic<int> answered{0};
    std::shared_ptr<fw::assets::PhotoLibrary> library = fw::assets::PhotoLibrary::create();
};

// What a screen does with the chooser: its dismissal goes to the controller.
class ChooserDelegate final : public fw::ui::ActionSheetDelegate {
public:
    // Holds the controller strongly, so a test that keeps this delegate also keeps the controller
    // alive after the fixture has let go of its own reference.
    explicit ChooserDelegate(std::shared_ptr<VQLCastManager> cast) : cast_(std::move(cast)) {}
    void didDismissWithButtonIndex(fw::ui::ActionSheet& sheet, int64_t buttonIndex) override
    {
        // shared_from_this() needs a sheet owned by a shared_ptr, as the one from showChooser()
        // is. Each dismissal adds the controller's return value, so `handled` gives both the
        // number of dismissals and their results in order.
        handled.push_back(cast_->handleCastActionSheet(sheet.shared_from_this(), buttonIndex));
    }
    std::vector<bool> handled;

private:
    std::shared_ptr<VQLCastManager> cast_;
};

// A notice keeps only the name and the user info; the object it was posted with is dropped.
struct Notice {
    std::string name;
    fw::Dictionary userInfo;
};

// SetUp installs the recorders as the app's shared views, then creates and starts the controller
// against them. A test sets the recorders' fields, calls the controller, lets the main loop run
// where work is queued, and reads back the recorded calls and notices. Each test gets a fresh
// fixture, so the recorders start empty, while the state behind the ForTesting resets is shared by
// the process and has to be cleared at both ends.
class CastManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An earlier test's reports reach its own facade, not this test's.
        VQLEventReporter::waitForQueuedReportsForTesting();
        // The resets come before anything is installed or observed, so that the views and the
        // observer added below belong to this test alone.
        AppViews::resetForTesting();
        fw::NotificationCenter::resetForTesting();
        VQLLoadingActivityAlert::resetForTesting();
        VQAlertView::resetForTesting();
        writeStrings();
        AppViews::installAppShell(shell);
        AppViews::installEngineManager(engine);
        AppViews::installFacade(facade);
        AppViews::installSlideshowManager(slideshow);
        AppViews::installPhotoManager(photos);
        // One observer under an empty name takes in the notices and sorts them itself. rfind with
        // position 0 can match only at the start of the name, so it works as a prefix test:
        // "VQLNotificationSlideshowTimer" gives npos and is dropped.
        fw::NotificationCenter::defaultCenter()->addObserverForName("", nullptr, [this](const fw::Notification& n) {
            if (n.name.rfind("VQLNotificationCast", 0) != 0) {
                return;
            }
            std::lock_guard<std::mutex> lock(mutex);
            notices.push_back({n.name, n.userInfo});
        });
        // The bounds are fixed before the window is created, so the views are laid out against the
        // same screen in each test.
        fw::ui::Screen::main().setBoundsForTesting(fw::ui::Size{375, 667}, 2);
        window = fw::ui::create<fw::ui::Window>();
        root = std::make_shared<fw::ui::ViewController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        root->view()->setBackgroundColor(fw::ui::Color::whiteColor());
        driver.settle();
        // The controller comes last, once the strings, the shared views and the window are in
        // place, so that whatever it looks up while starting is already this test's.
        cast = VQLCastManager::init(playTo);
        cast->startService();
    }
    void TearDown() override
    {
        // The controller is stopped and released while its shared views are still installed. Then
        // the queued reports and the blocks left on the main loop run out, and only after that are
        // the shared objects reset; in the other order late work would meet views that had already
        // been taken away.
        cast->stopService();
        cast.reset();
        VQLEventReporter::waitForQueuedReportsForTesting();
        loop.drain();
        window->setHidden(true);
        VQLLoadingActivityAlert::resetForTesting();
        VQAlertView::resetForTesting();
        fw::ui::Screen::main().resetForTesting();
        AppViews::resetForTesting();
    }

    // Distinct texts, each with "%@", so a title compared with another
    // never matches by accident.
    void writeStrings()
    {
        auto files = fw::FileManager::defaultManager();
        ASSERT_TRUE(files->createDirectory(appRoot.bundlePath() + "/en.lproj", true));
        // "STRING_CASTING_TO" carries %DeviceName% besides "%@", so a test can see whether the
        // device's name was put into the text.
        ASSERT_TRUE(
            fw::writeFileAtomically(appRoot.bundlePath() + "/en.lproj/Localizable.strings",
                                    fw::Data(std::string("\"STRING_CAST_TO\" = \"Cast %@ to\";\n"
                                                         "\"STRING_CANCEL\" = \"Cancel %@\";\n"
                                                         "\"STRING_CASTING_TO\" = \"Joining %DeviceName% %@\";\n"
                                                         "\"STRING_CASTING_FAILED\" = \"Failed %@\";\n"
                                                         "\"STRING_CASTING_FAILED_DESCRIPTION\" = \"Why %@\";\n"
                                                         "\"STRING_OK\" = \"OK %@\";\n"
                                                         "\"STRING_UNSUPPORT_FILE\" = \"Unsupported %@\";\n"))));
    }

    // Returns copies in posting order, so the caller can check them without holding the lock while
    // further notices arrive.
    std::vector<Notice> noticesNamed(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Notice> out;
        for (const Notice& n : notices) {
            if (n.name == name) {
                out.push_back(n);
            }
        }
        return out;
    }
    size_t noticeCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return notices.size();
    }
    void clearNotices()
    {
        std::lock_guard<std::mutex> lock(mutex);
        notices.clear();
    }
    // The play-to manager's report, posted as it would post it.
    void report(const char* name, fw::Dictionary userInfo = {})
    {
        fw::NotificationCenter::defaultCenter()->postNotificationName(name, nullptr, userInfo);
        loop.drain();
    }
    // Shows the chooser on the screen as a screen does.
    std::shared_ptr<fw::ui::ActionSheet> showChooser()
    {
        // No delegate is set here; a test that wants a dismissal to reach the controller attaches
        // a ChooserDelegate itself.
        std::shared_ptr<fw::ui::ActionSheet> sheet = cast->getCastDevicesListActionSheet();
        sheet->showInView(root->view());
        driver.settle();
        return sheet;
    }
    std::vector<std::string> rows(const std::shared_ptr<fw::ui::ActionSheet>& sheet)
    {
        std::vector<std::string> out;
        for (int64_t i = 0; i < sheet->numberOfButtons(); ++i) {
            // A button without a title becomes an empty string instead of being skipped, so an
            // index into the result is also the sheet's button index.
            out.push_back(sheet->buttonTitleAtIndex(i).value_or(""));
        }
        return out;
    }
    // The id runs through all the item's names: "clip" with "mp4" gives /items/clip.mp4,
    // /thumbs/clip.jpg, "thumb-clip" and the title "clip.mp4". Tests tell from the path alone
    // which item was cast and whether it was the item or its cover.
    std::shared_ptr<VQLPhoto> cloudItem(const std::string& id, int32_t type, const std::string& extension)
    {
        auto photo = VQLPhoto::init();
        photo->setObjectID(id);
        photo->setType(type);
        photo->setSourceType(VQLSourceTypeCloud);
        // Only the cloud video type gives video media; any other type passed in,
        // VQLPhotoTypeVistrel included, counts as a photo.
        photo->setMediaType(type == VQLPhotoTypeCloudVideo ? VQLMediaTypeVideo : VQLMediaTypePhoto);
        photo->setRemoteURL(fw::URL::fromString("http://127.0.0.1:1/items/" + id + "." + extension));
        photo->setThumbnailURL(fw::URL::fromString("http://127.0.0.1:1/thumbs/" + id + ".jpg"));
        photo->setThumbnailObjectID("thumb-" + id);
        photo->setTitle(id + "." + extension);
        photo->setFileFormat(extension);
        return photo;
    }
    // Covers both URL forms of a cast. A PC cast by object id is recorded under another name and
    // does not show up here.
    std::vector<app_testing::Call> castCalls() { return playTo->calls("castMediaURL"); }

    fw::testing::TempAppRoot appRoot;
    // Declared before `loop`, which takes its address. Members are destroyed in reverse order, so
    // the clock outlives the loop that reads it.
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop loop{&clock};
    fw::testing::Screen screen;
    fw::uidriver::UiDriver driver;
    std::shared_ptr<fw::ui::Window> window;
    std::shared_ptr<fw::ui::ViewController> root;
    std::shared_ptr<RecordingPlayTo> playTo = std::make_shared<RecordingPlayTo>();
    std::shared_ptr<app_testing::RecordingAppShellView> shell = std::make_shared<app_testing::RecordingAppShellView>();
    std::shared_ptr<app_testing::FakeAppEngineManager> engine = std::make_shared<app_testing::FakeAppEngineManager>();
    std::shared_ptr<app_testing::FakeAppFacade> facade = std::make_shared<app_testing::FakeAppFacade>();
    std::shared_ptr<app_testing::RecordingSlideshowManagerView> slideshow =
        std::make_shared<app_testing::RecordingSlideshowManagerView>();
    std::shared_ptr<WorkerPhotoManager> photos = std::make_shared<WorkerPhotoManager>();
    std::shared_ptr<VQLCastManager> cast;
    // Guards `notices` only; the recorders do their own locking.
    std::mutex mutex;
    std::vector<Notice> notices;
};

} // namespace cast_manager_test
