// What the pages of shared albums have in common: a selection kept across
// a new load, the recipients a photo was shared with, as the share manager
// takes them, and taking photos back from the share (the hide of the
// shared-with-me page, the unshare of the shared-by-me page) with its
// waiting view, problem alert and toast.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fw_queue.h"
#include "fw_ui_controller.h"
#include "vql_view_controller.h"

class VQLPhoto;

namespace browse {

// A shared album page's load delivered, from any thread: on the main queue
// the photos become the page's list (the selection carried over, as every
// load does: the first tap on a shared-with-me page marks its album read,
// which reloads the page under the selection). No list is a catalogue that
// could not be read: the page keeps the photos it shows and stays due for a
// load, its album not taken for one emptied. An empty list ends the load
// and runs `whenEmpty` (the album is gone: the page closes); otherwise
// `whenShown` runs on the new list, the grid reloads, the load ends and the
// date filters are read again.
template <class Page>
void deliverPhotos(const std::weak_ptr<Page>& weak, const std::vector<std::shared_ptr<VQLPhoto>>* photos,
                   void (*whenEmpty)(Page&), void (*whenShown)(Page&))
{
    if (!photos) {
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak] {
            if (auto page = weak.lock()) {
                page->endLoadContentWith(false, {});
            }
        });
        return;
    }
    std::vector<ContentItem> items(photos->begin(), photos->end());
    fw::dispatch::async(fw::dispatch::mainQueue(), [weak, whenEmpty, whenShown, items = std::move(items)]() mutable {
        auto page = weak.lock();
        if (!page) {
            return;
        }
        const bool empty = items.empty();
        page->setDataSource(std::move(items));
        if (empty) {
            page->endLoadContent();
            whenEmpty(*page);
            return;
        }
        whenShown(*page);
        page->reloadCollectionView();
        page->endLoadContent();
        page->updateDateFilter();
    });
}

// The tool bar's items switched on or off (a missing one is skipped), then
// laid out again.
void enableToolItems(VQLViewController& page,
                     std::initializer_list<std::pair<std::shared_ptr<fw::ui::BarButtonItem>, bool>> items);

// The share menu of a shared album page (tag 1000, with a cancel button):
// the e-mail album share when offered, then other applications.
void showShareMenu(VQLViewController& page, bool withEmailShare);

// The recipients in a comma-separated list text, in order; none for no
// text or an empty one.
std::optional<std::vector<std::string>> splitRecipients(const std::optional<std::string>& list);

// One call of the share manager's removal: the photos and the recipients
// they are taken back from (none for photos shared with the user).
struct ShareRemoval {
    std::vector<std::shared_ptr<VQLPhoto>> photos;
    std::optional<std::vector<std::string>> recipients;
};

// The selection's photos grouped by their own recipient list, groups in
// the order first seen: every photo is unshared from exactly the people it
// was shared with.
std::vector<ShareRemoval> groupByRecipients(const std::vector<std::shared_ptr<VQLPhoto>>& photos);

// Main thread: without a usable network the connection-lost alert and
// nothing else. Otherwise the waiting view, the removals on the global
// queue (each call's first answer counts; a later one of the same call is
// ignored), then on the main queue: the waiting view goes, selection mode
// ends, the grid reloads, the delete-problem alert follows 0.2 s later when
// fewer photos were removed than asked, and a toast tells how many were.
// The groups are taken as they are: the caller copies the selection.
void removeFromShare(VQLViewController& screen, std::vector<ShareRemoval> removals);

} // namespace browse
