/*
 * Gives the cast and share manager views the behaviour they have before a real manager is
 * installed. The bodies ignore their arguments, report their own name through notInstalled and,
 * where a result is due, answer with false, zero, null, nullopt or an empty list. notInstalled
 * keeps the reported names in a process-wide set guarded by a mutex, so a member called over and
 * over leaves one log line. The reset for tests empties that set, after which the next call is
 * logged again.
 */
#include "manager_views.h"

#include <mutex>
#include <set>
#include <string>

#include "app_log.h"

namespace {

// Created on first use and not deleted, so a call made while static objects are destroyed at exit
// still finds a live mutex. Initialisation of a local static is thread-safe, so two first callers
// get the same one.
std::mutex& loggedMutex()
{
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

// Holds the "view::member" keys already logged, and outlives static destruction in the same way as
// the mutex. Touch it only with loggedMutex() held, as the set has no locking of its own.
std::set<std::string>& logged()
{
    static std::set<std::string>* members = new std::set<std::string>();
    return *members;
}

} // namespace

namespace app_views {

// Both texts must be non-null, since they are made into a std::string.
void notInstalled(const char* view, const char* member)
{
    // "CastManagerView" and "castStatus" give "CastManagerView::castStatus". Overloads that pass
    // the same member name share one key and so one log line.
    const std::string key = std::string(view) + "::" + member;
    {
        // The lock ends with this block, before the log call, so writing the line does not hold up
        // other threads that report a member.
        std::lock_guard<std::mutex> lock(loggedMutex());
        // insert tells in `second` whether the key was new. Test and insertion are one step under
        // the lock, so two threads that make the same first call still log one line.
        if (!logged().insert(key).second) {
            return;
        }
    }
    VQLLOG("%s: called before its manager is installed; answered as failed", key);
}

// Works on the whole process, not on one view: a test that counts log lines should call it first,
// or a key logged by an earlier test stays silent.
void resetNotInstalledForTesting()
{
    std::lock_guard<std::mutex> lock(loggedMutex());
    logged().clear();
}

} // namespace app_views

// ---- The cast controller's members until it is installed ----------------------

namespace {
// Supplies the view name for the cast members, so that each passes just its own. The text is typed
// by hand and must be changed together with the method's name.
void castUninstalled(const char* member)
{
    app_views::notInstalled("CastManagerView", member);
}
} // namespace

void CastManagerView::startService()
{
    castUninstalled("startService");
}
// The answer alone does not show that no manager is installed, since false is an ordinary result
// too; the log line tells the two apart.
bool CastManagerView::connectStatus()
{
    castUninstalled("connectStatus");
    return false;
}
int32_t CastManagerView::playbackStatus()
{
    castUninstalled("playbackStatus");
    return 0;
}
int32_t CastManagerView::castStatus()
{
    castUninstalled("castStatus");
    return 0;
}
std::shared_ptr<VQLPhoto> CastManagerView::getNowPlayPhoto()
{
    castUninstalled("getNowPlayPhoto");
    return nullptr;
}
CastManagerView::PhotoList CastManagerView::datasource()
{
    castUninstalled("datasource");
    return {};
}
void CastManagerView::setDatasource(const PhotoList&)
{
    castUninstalled("setDatasource");
}
// Zero although datasource() is empty here, so a caller must check the list's size before it uses
// the index.
int32_t CastManagerView::currentIndex()
{
    castUninstalled("currentIndex");
    return 0;
}
void CastManagerView::setCurrentIndex(int32_t)
{
    castUninstalled("setCurrentIndex");
}
double CastManagerView::streamPosition()
{
    castUninstalled("streamPosition");
    return 0.0;
}
// The value is not kept: streamPosition() still answers 0.0 afterwards.
void CastManagerView::setStreamPosition(double)
{
    castUninstalled("setStreamPosition");
}
// A caller that divides the position by the duration must allow for zero, as 0.0 / 0.0 is not a
// number.
double CastManagerView::streamDuration()
{
    castUninstalled("streamDuration");
    return 0.0;
}
void CastManagerView::setStreamDuration(double)
{
    castUninstalled("setStreamDuration");
}
std::shared_ptr<fw::ui::Button> CastManagerView::getCastButton()
{
    castUninstalled("getCastButton");
    return nullptr;
}
std::shared_ptr<fw::ui::Button> CastManagerView::getNowPlayToButton()
{
    castUninstalled("getNowPlayToButton");
    return nullptr;
}
std::shared_ptr<fw::ui::ActionSheet> CastManagerView::getCastDevicesListActionSheet()
{
    castUninstalled("getCastDevicesListActionSheet");
    return nullptr;
}
bool CastManagerView::handleCastActionSheet(const std::shared_ptr<fw::ui::ActionSheet>&, int64_t)
{
    castUninstalled("handleCastActionSheet");
    return false;
}
bool CastManagerView::handleCastActionSheetClickedButtonAtIndex(const std::shared_ptr<fw::ui::ActionSheet>&, int64_t)
{
    castUninstalled("handleCastActionSheetClickedButtonAtIndex");
    return false;
}
std::optional<std::string> CastManagerView::getCurrentDeviceName()
{
    castUninstalled("getCurrentDeviceName");
    return std::nullopt;
}
std::shared_ptr<fw::ui::View> CastManagerView::getIndicatorView()
{
    castUninstalled("getIndicatorView");
    return nullptr;
}
void CastManagerView::playPhoto(const std::shared_ptr<VQLPhoto>&)
{
    castUninstalled("playPhoto");
}
// Reports the same name as the overload above, so whichever of the two is called first is the one
// logged.
void CastManagerView::playPhoto(const std::shared_ptr<VQLPhoto>&, double)
{
    castUninstalled("playPhoto");
}
void CastManagerView::stopPlay()
{
    castUninstalled("stopPlay");
}
void CastManagerView::pausePlay()
{
    castUninstalled("pausePlay");
}
void CastManagerView::resumePlay()
{
    castUninstalled("resumePlay");
}
void CastManagerView::setVideoPosition(double)
{
    castUninstalled("setVideoPosition");
}
void CastManagerView::startPlaySlideShow()
{
    castUninstalled("startPlaySlideShow");
}
void CastManagerView::stopPlaySlideShow()
{
    castUninstalled("stopPlaySlideShow");
}

// ---- The share coordinators' members until they are installed ----------------

void ShareManagerView::shareItems(const std::vector<std::shared_ptr<VQLPhoto>>&,
                                  const std::shared_ptr<fw::ui::ViewController>&,
                                  const std::shared_ptr<fw::ui::BarButtonItem>&, const std::function<void(bool)>&)
{
    // The callback is dropped without being called, so a caller must not depend on it to continue.
    app_views::notInstalled("ShareManagerView", "shareItems");
}
void ShareManagerView::dismissShareMenu()
{
    app_views::notInstalled("ShareManagerView", "dismissShareMenu");
}
// The callback is not run; the false result is the caller's sign that nothing was started.
bool EmailShareManagerView::unshareSBMByAlbums(const std::vector<std::shared_ptr<VQLAlbum>>&,
                                               const std::function<void(int32_t)>&)
{
    app_views::notInstalled("EmailShareManagerView", "unshareSBMByAlbums");
    return false;
}
bool EmailShareManagerView::unshareSWMByAlbums(const std::vector<std::shared_ptr<VQLAlbum>>&,
                                               const std::function<void(int32_t)>&)
{
    app_views::notInstalled("EmailShareManagerView", "unshareSWMByAlbums");
    return false;
}
// Null means there is no screen to show, so callers must test the result before presenting it.
std::shared_ptr<fw::ui::ViewController>
EmailShareManagerView::makeShareScreen(const std::optional<std::vector<std::string>>&,
                                       const std::vector<std::shared_ptr<VQLPhoto>>&, int32_t)
{
    app_views::notInstalled("EmailShareManagerView", "makeShareScreen");
    return nullptr;
}
std::shared_ptr<fw::ui::ViewController>
EmailShareManagerView::makeShareAlbumScreen(const std::vector<std::shared_ptr<VQLAlbum>>&)
{
    app_views::notInstalled("EmailShareManagerView", "makeShareAlbumScreen");
    return nullptr;
}
bool EmailShareManagerView::sharePhotos(const std::optional<std::vector<std::shared_ptr<VQLPhoto>>>&,
                                        const std::optional<std::vector<std::string>>&, bool,
                                        const std::optional<std::string>&, const std::optional<std::string>&,
                                        const ShareReport&)
{
    // Nothing goes through the report argument either, so the caller has to act on the returned
    // false.
    app_views::notInstalled("EmailShareManagerView", "sharePhotos");
    return false;
}
bool EmailShareManagerView::shareStoredPhotos(const std::vector<std::shared_ptr<VQLPhoto>>&,
                                              const std::vector<std::string>&, const StoredShareReport&)
{
    app_views::notInstalled("EmailShareManagerView", "shareStoredPhotos");
    return false;
}
