// A minimal content screen for the base's tests and the later screens'
// tests of what they inherit: grid layout, a load step that hands back a
// scripted list (optionally held open by a latch, so a test can act while
// a load runs) and counts of the handlers the later screen work fills in;
// the counted handlers then run the base's own (on the main thread).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vql_view_controller.h"

namespace app_testing {

class ContentScreenProbe : public VQLViewController {
public:
    static std::shared_ptr<ContentScreenProbe> make();

    // What the next loads hand back: the items, and the months that hold
    // them (for the date filter; none leaves the lists alone).
    void script(std::vector<ContentItem> items);
    void scriptMonths(std::vector<std::string> months);
    // While held, a load step waits (after it read the refresh time) until
    // released; a release lets every waiting and later load through.
    void holdLoads();
    void releaseLoads();
    // True once a load step is waiting at the latch.
    bool loadIsWaiting() const { return waiting_.load(); }

    void loadContent() override;
    void refreshContent() override;
    void handleRefreshComplete(const fw::Notification& notification) override;
    void setIsSelectedMode(bool mode) override;
    void updateNavigationItem() override;
    // The empty-content texts of the kind the test sets.
    EmptyContentKind emptyContentKind() const override { return emptyKind; }
    EmptyContentKind emptyKind = EmptyContentKind::other;

    std::atomic<int> loadsStarted{0};
    std::atomic<int> refreshContentCalls{0};
    std::atomic<int> refreshCompleteCalls{0};
    std::atomic<int> selectionModeResets{0};
    std::atomic<int> navigationUpdates{0};
    std::atomic<bool> selectionResetOnMain{true};
    // Run at each refreshContent, on its thread (a test reads its clock).
    std::function<void()> onRefreshContent;

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::atomic<bool> waiting_{false};
    std::vector<ContentItem> scripted_;
    std::vector<std::string> months_;
};

} // namespace app_testing
