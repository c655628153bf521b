/*
 * Default bodies for the cast and share views' members, which answer while no real manager
 * overrides them. Each body passes its view and member name to notBuiltYet, then returns an empty
 * value: false, zero, null, nullopt or an empty list. Arguments are ignored, so nothing set here
 * can be read back and no callback is run. The only state is a process-wide set of names already
 * logged, guarded by one mutex, which keeps a member called repeatedly from filling the log.
 */
#include "not_built_views.h"

#include <mutex>
#include <set>
#include <string>

#include "app_log.h"

namespace {

std::mutex& loggedMutex()
{
    // Allocated once and never deleted, so a thread or static destructor that still calls a view
    // while the process exits finds a live mutex. The set below is kept the same way.
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

// The reference comes back unguarded: callers hold loggedMutex() for as long as they use it.
std::set<std::string>& logged()
{
    static std::set<std::string>* members = new std::set<std::string>();
    return *members;
}

} // namespace

namespace app_log {

// The set is keyed by the joined text, so equal member names on two views count separately. Both
// pointers must be non-null, since they are made into strings.
void notBuiltYet(const char* view, const char* member)
{
    const std::string key = std::string(view) + "::" + member;
    {
        std::lock_guard<std::mutex> lock(loggedMutex());
        // insert reports false in second when the key was already there. Testing and marking in
        // one step under the lock means that of two threads racing on the same member, just one
        // goes on to log.
        if (!logged().insert(key).second) {
            return;
        }
    }
    // Logged after the inner block has released the mutex, so slow logging does not hold up other
    // callers; key is a local and needs no lock.
    VQLLOG("%s: not built yet", key);
}

void resetNotBuiltForTesting()
{
    // Other threads may be inserting at this moment, so clearing takes the same lock.
    std::lock_guard<std::mutex> lock(loggedMutex());
    logged().clear();
}

} // namespace app_log

// ---- The cast controller's members until it is installed ----------------------

namespace {
void castNotBuilt(const char* member)
{
    app_log::notBuiltYet("CastManagerView", member);
}
} // namespace

void CastManagerView::startService()
{
    castNotBuilt("startService");
}
bool CastManagerView::connectStatus()
{
    castNotBuilt("connectStatus");
    return false;
}
int32_t CastManagerView::playbackStatus()
{
    castNotBuilt("playbackStatus");
    return 0;
}
int32_t CastManagerView::castStatus()
{
    castNotBuilt("castStatus");
    return 0;
}
std::shared_ptr<VQLPhoto> CastManagerView::getNowPlayPhoto()
{
    castNotBuilt("getNowPlayPhoto");
    return nullptr;
}
// The list is empty while currentIndex() answers 0, so a caller must check the size before
// indexing.
CastManagerView::PhotoList CastManagerView::datasource()
{
    castNotBuilt("datasource");
    return {};
}
void CastManagerView::setDatasource(const PhotoList&)
{
    castNotBuilt("setDatasource");
}
int32_t CastManagerView::currentIndex()
{
    castNotBuilt("currentIndex");
    return 0;
}
// The index is dropped: after setCurrentIndex(3), currentIndex() still answers 0.
void CastManagerView::setCurrentIndex(int32_t)
{
    castNotBuilt("setCurrentIndex");
}
double CastManagerView::streamPosition()
{
    castNotBuilt("streamPosition");
    return 0.0;
}
void CastManagerView::setStreamPosition(double)
{
    castNotBuilt("setStreamPosition");
}
// Zero here as for the position, so a caller working out a played fraction must guard the
// division.
double CastManagerView::streamDuration()
{
    castNotBuilt("streamDuration");
    return 0.0;
}
void CastManagerView::setStreamDuration(double)
{
    castNotBuilt("setStreamDuration");
}
std::shared_ptr<fw::ui::Button> CastManagerView::getCastButton()
{
    castNotBuilt("getCastButton");
    return nullptr;
}
std::shared_ptr<fw::ui::Button> CastManagerView::getNowPlayToButton()
{
    castNotBuilt("getNowPlayToButton");
    return nullptr;
}
std::shared_ptr<fw::ui::ActionSheet> CastManagerView::getCastDevicesListActionSheet()
{
    castNotBuilt("getCastDevicesListActionSheet");
    return nullptr;
}
bool CastManagerView::handleCastActionSheet(const std::shared_ptr<fw::ui::ActionSheet>&, int64_t)
{
    castNotBuilt("handleCastActionSheet");
    return false;
}
bool CastManagerView::handleCastActionSheetClickedButtonAtIndex(const std::shared_ptr<fw::ui::ActionSheet>&, int64_t)
{
    castNotBuilt("handleCastActionSheetClickedButtonAtIndex");
    return false;
}
std::optional<std::string> CastManagerView::getCurrentDeviceName()
{
    castNotBuilt("getCurrentDeviceName");
    return std::nullopt;
}
std::shared_ptr<fw::ui::View> CastManagerView::getIndicatorView()
{
    castNotBuilt("getIndicatorView");
    return nullptr;
}
void CastManagerView::playPhoto(const std::shared_ptr<VQLPhoto>&)
{
    castNotBuilt("playPhoto");
}
// Shares its key with the overload above: calling both logs one line,
// "CastManagerView::playPhoto".
void CastManagerView::playPhoto(const std::shared_ptr<VQLPhoto>&, double)
{
    castNotBuilt("playPhoto");
}
void CastManagerView::stopPlay()
{
    castNotBuilt("stopPlay");
}
void CastManagerView::pausePlay()
{
    castNotBuilt("pausePlay");
}
void CastManagerView::resumePlay()
{
    castNotBuilt("resumePlay");
}
void CastManagerView::setVideoPosition(double)
{
    castNotBuilt("setVideoPosition");
}
void CastManagerView::startPlaySlideShow()
{
    castNotBuilt("startPlaySlideShow");
}
void CastManagerView::stopPlaySlideShow()
{
    castNotBuilt("stopPlaySlideShow");
}

// ---- The share coordinators' members until they are installed ----------------

void ShareManagerView::shareItems(const std::vector<std::shared_ptr<VQLPhoto>>&,
                                  const std::shared_ptr<fw::ui::ViewController>&,
                                  const std::shared_ptr<fw::ui::BarButtonItem>&, const std::function<void(bool)>&)
{
    app_log::notBuiltYet("ShareManagerView", "shareItems");
}
void ShareManagerView::dismissShareMenu()
{
    app_log::notBuiltYet("ShareManagerView", "dismissShareMenu");
}
// The callback is never run, so false is the caller's only sign that nothing was started; code
// waiting for the callback would wait forever.
bool EmailShareManagerView::unshareSBMByAlbums(const std::vector<std::shared_ptr<VQLAlbum>>&,
                                               const std::function<void(int32_t)>&)
{
    app_log::notBuiltYet("EmailShareManagerView", "unshareSBMByAlbums");
    return false;
}
bool EmailShareManagerView::unshareSWMByAlbums(const std::vector<std::shared_ptr<VQLAlbum>>&,
                                               const std::function<void(int32_t)>&)
{
    app_log::notBuiltYet("EmailShareManagerView", "unshareSWMByAlbums");
    return false;
}
std::shared_ptr<fw::ui::ViewController> EmailShareManagerView::makeShareScreen(
    const std::optional<std::vector<std::string>>&, const std::vector<std::shared_ptr<VQLPhoto>>&, int32_t)
{
    app_log::notBuiltYet("EmailShareManagerView", "makeShareScreen");
    return nullptr;
}
std::shared_ptr<fw::ui::ViewController> EmailShareManagerView::makeShareAlbumScreen(
    const std::vector<std::shared_ptr<VQLAlbum>>&)
{
    app_log::notBuiltYet("EmailShareManagerView", "makeShareAlbumScreen");
    return nullptr;
}
// As with the unshare members, the report is not called, and the answer is false even for an empty
// or absent photo list.
bool EmailShareManagerView::sharePhotos(const std::optional<std::vector<std::shared_ptr<VQLPhoto>>>&,
                                        const std::optional<std::vector<std::string>>&, bool,
                                        const std::optional<std::string>&, const std::optional<std::string>&,
                                        const ShareReport&)
{
    app_log::notBuiltYet("EmailShareManagerView", "sharePhotos");
    return false;
}
bool EmailShareManagerView::shareStoredPhotos(const std::vector<std::shared_ptr<VQLPhoto>>&,
                                              const std::vector<std::string>&, const StoredShareReport&)
{
    app_log::notBuiltYet("EmailShareManagerView", "shareStoredPhotos");
    return false;
}
