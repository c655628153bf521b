/*
 * Sets up and clears away the application a viewer test runs in, and answers the viewer's photo
 * requests from pictures kept in memory. The recorders and the photo source are installed before
 * the screen is built; a viewer is then pushed over a photo list, and pumping alternates the main
 * loop with the held viewer queue until both are quiet. Thumbnail answers go straight back or wait
 * in a list, while full-screen answers travel as operations on the viewer's own queue. One mutex
 * guards the pictures and the waiting answers. Teardown pops the viewers first, then runs what
 * they queued, and removes the source last.
 */
#include "viewer_fixture.h"

#include <chrono>

#include "screen_test_environment.h"
#include "vql_event_reporter.h"
#include "vql_photo_handler.h"

namespace viewer_test {

// The halves round down: a 5 x 5 picture gets a 2 x 2 mark, and one a single pixel wide or high
// gets none.
fw::ui::Image markedImage(uint32_t width, uint32_t height, fw::cg::Rgba fill, fw::cg::Rgba mark)
{
    // Widening the first factor keeps the whole product from being computed in 32 bits.
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const fw::cg::Rgba c = x < width / 2 && y < height / 2 ? mark : fill;
            uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
            p[0] = c.red;
            p[1] = c.green;
            p[2] = c.blue;
            p[3] = c.alpha;
        }
    }
    // The bytes are taken as premultiplied, so a translucent colour must come with its channels
    // already scaled by alpha. The opaque kFill and kMark read the same either way.
    std::optional<fw::cg::Bitmap> bitmap = fw::cg::Bitmap::fromPremultipliedRGBA(width, height, rgba);
    EXPECT_TRUE(bitmap);
    // The expectation above does not leave the function, so an empty bitmap stands in after a
    // failure.
    return fw::ui::Image::withBitmap(bitmap.value_or(fw::cg::Bitmap()), 1, 0);
}

int markCorner(const fw::ui::Image& image, fw::cg::Rgba mark)
{
    std::optional<fw::cg::Bitmap> bitmap = image.cgImage();
    if (!bitmap || bitmap->isEmpty()) {
        return -1;
    }
    const uint32_t w = bitmap->width();
    const uint32_t h = bitmap->height();
    // A probe a little inside each corner, away from the edges' blending.
    const uint32_t dx = std::max<uint32_t>(1, w / 8);
    const uint32_t dy = std::max<uint32_t>(1, h / 8);
    // Clockwise from the top left. For 40 x 30, dx is 5 and dy is 3, which gives (5,3), (34,3),
    // (34,26) and (5,26). The subtractions are unsigned and need at least two pixels each way.
    const std::pair<uint32_t, uint32_t> probes[] = {{dx, dy}, {w - 1 - dx, dy}, {w - 1 - dx, h - 1 - dy}, {dx, h - 1 - dy}};
    for (int i = 0; i < 4; ++i) {
        // The colour must match exactly, and the first match wins: a picture all in the mark's
        // colour gives 0.
        if (bitmap->pixelAt(probes[i].first, probes[i].second) == mark) {
            return i;
        }
    }
    return -1;
}

// ---- The photo source --------------------------------------------------------------------

void FixtureImageSource::getThumbnailByPhoto(const VQLPhotoPtr& photo, int32_t requestCode, const ThumbnailBlock& block)
{
    // Logged before the hold is looked at, so a test can also count requests that are still
    // unanswered.
    record("getThumbnailByPhoto", {fw::Value(photo->objectID().value_or("")), fw::Value(int64_t(requestCode))});
    const std::string id = photo->objectID().value_or("");
    fw::ui::Image image = thumbnail;
    std::unique_lock<std::mutex> lock(mutex_);
    if (auto found = thumbnails_.find(id); found != thumbnails_.end()) {
        image = found->second;
    }
    // The answer owns copies of all it needs. It can run long after this call, and a later
    // setThumbnail does not change what a held request gets.
    auto answer = [block, photo, requestCode, image] {
        block(photo, requestCode, std::make_shared<fw::ui::Image>(image));
    };
    if (holdThumbnails.load()) {
        held_.emplace_back(id, answer);
        return;
    }
    // The block may come straight back for another thumbnail, and the mutex is not recursive, so
    // the lock is dropped first.
    lock.unlock();
    answer();
}

size_t FixtureImageSource::releaseThumbnails(const std::optional<std::string>& objectId)
{
    // Matching answers are moved out under the lock and run after it is released. A request held
    // while they run stays for the next call and is not counted in this one.
    std::vector<std::function<void()>> due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = held_.begin(); it != held_.end();) {
            if (!objectId || it->first == *objectId) {
                due.push_back(it->second);
                it = held_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& answer : due) {
        answer();
    }
    return due.size();
}

void FixtureImageSource::setThumbnail(const std::string& objectId, const fw::ui::Image& image)
{
    std::lock_guard<std::mutex> lock(mutex_);
    thumbnails_[objectId] = image;
}

void FixtureImageSource::setFullScreen(const std::string& objectId, const fw::ui::Image& image)
{
    std::lock_guard<std::mutex> lock(mutex_);
    fullScreen_[objectId] = image;
}

// The picture is looked up when the operation is made, not when it runs. A setFullScreen after
// this point reaches only later operations.
std::shared_ptr<fw::Operation> FixtureImageSource::makeResizeOperation(int32_t index, const VQLPhotoPtr& photo,
                                                                       PhotoImageCallback callback)
{
    const std::string id = photo->objectID().value_or("");
    record("makeResizeOperation", {fw::Value(int64_t(index)), fw::Value(id)});
    std::optional<fw::ui::Image> image;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto found = fullScreen_.find(id); found != fullScreen_.end()) {
            image = found->second;
        }
    }
    return std::make_shared<FixtureOperation>(index, photo, image, std::move(callback));
}

void FixtureOperation::main()
{
    // An operation that was cancelled or has no picture ends quietly, without calling back.
    if (isCancelled() || !image_) {
        return;
    }
    callback_(index_, photo_, PhotoImageObject(std::make_shared<fw::ui::Image>(*image_)));
}

void FixtureImageSource::getAssetByPhoto(const VQLPhotoPtr& photo, const AssetBlock& block)
{
    record("getAssetByPhoto", {fw::Value(photo->objectID().value_or(""))});
    block(photo->asset());
}

void FixtureImageSource::removeLocalAssetFromDB(const VQLPhotoPtr&)
{
    // Only the call is logged; the photo itself is left as it was.
    record("removeLocalAssetFromDB");
}

void FixtureImageSource::removeAssetURLDataFromDB(const VQLPhotoPtr&)
{
    record("removeAssetURLDataFromDB");
}

bool FixtureImageSource::makeAvailableOfflineForPhoto(const VQLPhotoPtr& photo, bool highPriority)
{
    record("makeAvailableOfflineForPhoto", {fw::Value(photo->objectID().value_or("")), fw::Value(highPriority)});
    // Nothing is downloaded. A test that needs the photo on the device has to arrange that itself.
    return true;
}

bool FixtureImageSource::makeAvailableOfflineForPhotos(const PhotoList& photos, bool highPriority)
{
    // The batch is logged as one call, with the ids as argument 0 and the priority as argument 1.
    fw::Array ids;
    for (const auto& photo : photos) {
        ids.push_back(fw::Value(photo->objectID().value_or("")));
    }
    record("makeAvailableOfflineForPhotos", {fw::Value(ids), fw::Value(highPriority)});
    return true;
}

void FixtureImageSource::cancelDownloadPhoto(const VQLPhotoPtr& photo)
{
    record("cancelDownloadPhoto", {fw::Value(photo->objectID().value_or(""))});
}

int32_t FixtureImageSource::isDownloadedPhoto(const VQLPhotoPtr& photo)
{
    if (downloadStateFromQueue.load()) {
        return ViewerPhotoSource::isDownloadedPhoto(photo);
    }
    return photo->downloadStatus();
}

// ---- The recording viewer -------------------------------------------------------------------

void RecordingViewer::switchInteractiveMode(const VQLPhotoPtr& photo)
{
    record("switchInteractiveMode", {fw::Value(photo ? photo->objectID().value_or("") : std::string())});
    // Logged first, then flipped, so entering and leaving both show up as calls and a second call
    // restores the first state.
    isInteractiveMode_ = !isInteractiveMode_;
}

// ---- The fixture ------------------------------------------------------------------------------

void ViewerTest::SetUp()
{
    // An earlier test's reports reach its own facade, not this test's.
    VQLEventReporter::waitForQueuedReportsForTesting();
    app_testing::ScreenTestEnvironment::setUp(APP_BUNDLE_DIR, [this] {
        // Starting states for each test. Those that need a lost network or an offline PC change
        // the recorder's field later.
        shell_->networkStatus_ = 3;
        shell_->cloudPCConnectionStatus_ = 2;
        AppViews::installAppShell(shell_);
        AppViews::installCastManager(cast_);
        AppViews::installDownloadManager(downloads_);
        AppViews::installSlideshowManager(slideshow_);
        AppViews::installShareManager(share_);
        AppViews::installFacade(facade_);
        ViewerPhotoSource::install(source_);
    });
    // The widths expected by the paging tests rest on this size: 375 + 10 in portrait and 667 + 10
    // after a turn.
    useScreen({375, 667});
}

void ViewerTest::TearDown()
{
    // Popping while the recorders and the source are still installed lets the viewer's leaving
    // code reach them.
    if (nav_) {
        nav_->popToRootViewController(false);
    }
    driver_.settle();
    app_testing::ScreenTestEnvironment::tearDown([this] {
        window_ = nullptr;
        nav_ = nullptr;
        // The held viewer blocks run before the drain, so that whatever they post to the main
        // queue is run too.
        serial_.runAll();
        loop_.drain();
        // The source goes before the views it reaches, after the last of the
        // viewer's queued work ran.
        ViewerPhotoSource::resetForTesting();
    });
}

void ViewerTest::useScreen(fw::ui::Size portrait, bool tablet)
{
    window_ = app_testing::ScreenTestEnvironment::useScreen(portrait, tablet, window_, [this] {
        // Each call makes a new controller with a plain root, so popping to the root leaves no
        // viewer on screen.
        nav_ = fw::ui::NavigationController::initWithRootViewController(std::make_shared<fw::ui::ViewController>());
        return nav_;
    });
    driver_.settle();
}

std::shared_ptr<RecordingViewer> ViewerTest::open(const std::vector<VQLPhotoPtr>& photos, int32_t start, int32_t status)
{
    std::shared_ptr<VQLPhotoDataSource> dataSource = VQLPhotoDataSource::init();
    dataSource->setImages(photos);
    auto viewer = VQLPhotoViewerViewController::makeWithDataSource<RecordingViewer>(dataSource, uint32_t(start));
    // The status is set before the push, so the viewer's appearance already finds it.
    viewer->setCurrentStatus(status);
    nav_->pushViewController(viewer, false);
    pump();
    return viewer;
}

void ViewerTest::pump()
{
    // A block whose main-queue work queues one more block takes three rounds, the third finding
    // nothing. The limit keeps blocks that queue each other for ever from hanging the test.
    for (int round = 0; round < 20; ++round) {
        driver_.settle();
        if (serial_.runAll() == 0) {
            break;
        }
    }
    // If the loop ended at its limit, the last blocks may still have posted work to the main loop.
    driver_.settle();
}

void ViewerTest::finishLoads(const std::shared_ptr<RecordingViewer>& viewer)
{
    loop_.drainUntil([&] { return viewer->operationQueue()->operationCount() == 0; });
    // An empty operation queue only means that the loads ran; what they passed on to the other
    // queues is delivered here.
    pump();
}

std::vector<VQLPhotoPtr> ViewerTest::cameraRollPhotos(int32_t count)
{
    if (!library_) {
        // Kept for the whole test. A later call adds to the same library, and the list returned
        // holds everything in the saved-photos group.
        library_ = std::make_unique<fw::testing::PhotoLibraryFixture>(appRoot_);
    }
    for (int32_t i = 0; i < count; ++i) {
        library_->addJpeg("IMG_" + std::to_string(i) + ".JPG");
    }
    library_->rescan();
    // The library delivers on its own thread and ends on the main queue.
    auto assets = std::make_shared<std::vector<fw::assets::AssetPtr>>();
    // Shared with the callbacks rather than captured by reference, because they could still run
    // after a wait that timed out.
    auto ended = std::make_shared<bool>(false);
    library_->library()->enumerateGroups(
        fw::assets::kGroupSavedPhotos,
        [assets, ended](const fw::assets::GroupPtr& group, bool*) {
            // A null group marks the end of the enumeration, as a null asset does inside a group.
            if (!group) {
                *ended = true;
                return;
            }
            group->enumerateAssets({}, [assets](const fw::assets::AssetPtr& asset, size_t, bool*) {
                if (asset) {
                    assets->push_back(asset);
                }
            });
        },
        [ended](const fw::ErrorPtr&) { *ended = true; });
    EXPECT_TRUE(loop_.drainUntil([ended] { return *ended; }));
    std::vector<VQLPhotoPtr> photos;
    for (const auto& asset : *assets) {
        photos.push_back(app_testing::cameraRollPhoto(asset));
    }
    return photos;
}

std::vector<int32_t> ViewerTest::loadedPages(const VQLPhotoViewerViewController& viewer)
{
    std::vector<int32_t> pages;
    // Ascending, so a result compares directly with a literal: a viewer at 5 of 20 gives {4, 5,
    // 6}.
    for (size_t i = 0; i < viewer.photoViews().size(); ++i) {
        if (viewer.photoViews()[i]) {
            pages.push_back(int32_t(i));
        }
    }
    return pages;
}

std::vector<VQLPhotoPtr> ViewerTest::cloudPhotos(int32_t count, int32_t first)
{
    std::vector<VQLPhotoPtr> photos;
    // cloudPhotos(2, 3) gives obj-3 and obj-4, the ids that setThumbnail and setFullScreen take as
    // keys.
    for (int32_t i = first; i < first + count; ++i) {
        photos.push_back(cloudPhoto("obj-" + std::to_string(i)));
    }
    return photos;
}

VQLPhotoPtr ViewerTest::cloudPhoto(const std::string& id, std::optional<uint64_t> orientation, const std::string& format)
{
    app_testing::EngineItem item;
    item.id = id;
    item.compId = std::nullopt;
    item.title = id + "." + format;
    item.fileFormat = format;
    item.url = "http://127.0.0.1:8080/media/" + id;
    item.orientation = orientation;
    return app_testing::cloudPhoto(item);
}

} // namespace viewer_test
