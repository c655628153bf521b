#include "content_screen_probe.h"

#include <chrono>

#include "fw_queue.h"
#include "fw_thread.h"

namespace app_testing {

std::shared_ptr<ContentScreenProbe> ContentScreenProbe::make()
{
    std::shared_ptr<ContentScreenProbe> probe(new ContentScreenProbe());
    probe->initWithGridView();
    return probe;
}

void ContentScreenProbe::script(std::vector<ContentItem> items)
{
    std::lock_guard<std::mutex> lock(mutex_);
    scripted_ = std::move(items);
}

void ContentScreenProbe::scriptMonths(std::vector<std::string> months)
{
    std::lock_guard<std::mutex> lock(mutex_);
    months_ = std::move(months);
}

void ContentScreenProbe::holdLoads()
{
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
}

void ContentScreenProbe::releaseLoads()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
    }
    released_.notify_all();
}

void ContentScreenProbe::loadContent()
{
    ++loadsStarted;
    setRefreshTime(AppViews::photoManager()->getRefreshTimeForSyncFeature(syncFeature()));
    std::vector<ContentItem> items;
    std::vector<std::string> months;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        waiting_.store(held_);
        // A thread hand-off, not a timing: the deadline only keeps a broken
        // test from hanging.
        released_.wait_for(lock, std::chrono::seconds(30), [this] { return !held_; });
        waiting_.store(false);
        items = scripted_;
        months = months_;
    }
    if (!months.empty()) {
        initDateFilterList(std::move(months));
    }
    std::weak_ptr<ContentScreenProbe> weak = std::static_pointer_cast<ContentScreenProbe>(shared_from_this());
    fw::dispatch::async(fw::dispatch::mainQueue(), [weak, items] {
        if (auto screen = weak.lock()) {
            screen->setDataSource(items);
            screen->reloadCollectionView();
            screen->endLoadContent();
        }
    });
}

void ContentScreenProbe::refreshContent()
{
    ++refreshContentCalls;
    if (onRefreshContent) {
        onRefreshContent();
    }
    VQLViewController::refreshContent();
}

void ContentScreenProbe::handleRefreshComplete(const fw::Notification& notification)
{
    ++refreshCompleteCalls;
    VQLViewController::handleRefreshComplete(notification);
}

void ContentScreenProbe::setIsSelectedMode(bool mode)
{
    ++selectionModeResets;
    if (!fw::isMainThread()) {
        selectionResetOnMain.store(false);
        isSelectedMode = mode;
        return;
    }
    VQLViewController::setIsSelectedMode(mode);
}

void ContentScreenProbe::updateNavigationItem()
{
    ++navigationUpdates;
    if (fw::isMainThread()) {
        VQLViewController::updateNavigationItem();
    }
}

} // namespace app_testing
