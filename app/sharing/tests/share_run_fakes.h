// The share screen's tests' stand-ins: an e-mail share manager whose reports
// the test scripts (in the call or on a thread of their own, held until the
// test lets them go, a failure at a chosen photo), and a catalogue whose
// shared-by-me albums the test sets and whose load it can hold; the share
// screen's fixture with them installed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "recording_cloud_photo_manager_view.h"
#include "recording_photo_manager_view.h"
#include "test_gate.h"
#include "app_views.h"
#include "share_screen_fixture.h"
#include "vql_orvo_share_manager.h"
#include "vql_photo.h"
#include "vql_share_group.h"

// Holds the threads that pass it until it is opened.
using TestGate = app_testing::Gate;

class ScriptedShareManager final : public EmailShareManagerView {
public:
    struct Share {
        size_t photos = 0;
        std::vector<std::string> emails;
        bool createAlbum = false;
        std::optional<std::string> albumName;
        std::optional<std::string> albumId;
    };
    struct Unshare {
        size_t photos = 0;
        std::vector<std::string> recipients;
    };

    ~ScriptedShareManager() override
    {
        gate.open();
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }

    // Reports come on a thread of their own per call, after the call
    // returned; otherwise inside the call.
    std::atomic<bool> onThreads{false};
    // Every report run passes the gate first.
    TestGate gate;
    // (call, photo): that photo of that call is reported failed.
    std::optional<std::pair<size_t, size_t>> failAt;
    // shareStoredPhotos answers 0 (failed).
    std::atomic<bool> storedShareFails{false};
    // photoSharingDeleteFileList reports this many; all when unset.
    std::optional<int32_t> unshared;

    bool sharePhotos(const std::optional<std::vector<std::shared_ptr<VQLPhoto>>>& photos,
                     const std::optional<std::vector<std::string>>& emails, bool createAlbum,
                     const std::optional<std::string>& albumName, const std::optional<std::string>& albumId,
                     const ShareReport& callback) override
    {
        if (!photos || photos->empty() || !emails || emails->empty()) {
            return false;
        }
        size_t index = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            shares_.push_back({photos->size(), *emails, createAlbum, albumName, albumId});
            index = shares_.size() - 1;
        }
        auto work = [this, index, count = photos->size(), callback] {
            gate.pass();
            report(index, count, callback);
        };
        if (onThreads.load()) {
            std::lock_guard<std::mutex> lock(mutex_);
            threads_.emplace_back(work);
        } else {
            work();
        }
        return true;
    }
    bool shareStoredPhotos(const std::vector<std::shared_ptr<VQLPhoto>>&, const std::vector<std::string>& emails,
                           const StoredShareReport& callback) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            storedShares_.push_back(emails);
        }
        stop_.store(true);
        callback(&stop_, !emails.empty() && storedShareFails.load() ? VQLOrvoShareStatusFailed
                                                                     : VQLOrvoShareStatusSucceeded);
        return true;
    }
    bool photoSharingDeleteFileList(const std::vector<std::shared_ptr<VQLPhoto>>& photos,
                                    const std::optional<std::vector<std::string>>& recipients,
                                    const std::function<void(int32_t removed)>& completion) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            unshares_.push_back({photos.size(), recipients.value_or(std::vector<std::string>{})});
        }
        const int32_t count = unshared.value_or(static_cast<int32_t>(photos.size()));
        completion(count);
        return count == static_cast<int32_t>(photos.size());
    }
    void cleanShareFolderAtLaunch() override {}

    std::vector<Share> shares() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return shares_;
    }
    std::vector<std::vector<std::string>> storedShares() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return storedShares_;
    }
    std::vector<Unshare> unshares() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return unshares_;
    }

private:
    // As the manager reports: Started, then one Succeeded per photo, the
    // last with the stop flag set; a failure or a stop ends the run.
    void report(size_t index, size_t count, const ShareReport& callback)
    {
        std::atomic<bool> stop{false};
        callback(&stop, nullptr, VQLOrvoShareStatusStarted);
        for (size_t i = 0; i < count; ++i) {
            if (stop.load()) {
                callback(&stop, nullptr, VQLOrvoShareStatusCancelled);
                return;
            }
            if (failAt && failAt->first == index && failAt->second == i) {
                stop.store(true);
                callback(&stop, nullptr, VQLOrvoShareStatusFailed);
                return;
            }
            if (i + 1 == count) {
                stop.store(true);
            }
            callback(&stop, nullptr, VQLOrvoShareStatusSucceeded);
        }
    }

    mutable std::mutex mutex_;
    std::vector<Share> shares_;
    std::vector<std::vector<std::string>> storedShares_;
    std::vector<Unshare> unshares_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
};

// The user's shared-by-me albums as the test sets them; a load off the main
// thread passes the gate first.
class SharedAlbumCatalogue final : public app_testing::RecordingPhotoManagerView {
public:
    void getAllSBMAlbumsSortBy(int32_t sortValue, const ShareGroupListCallback& completion) override
    {
        record("getAllSBMAlbumsSortBy", {fw::Value(sortValue)});
        if (!fw::isMainThread()) {
            gate.pass();
        }
        ShareGroupList groups;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            groups = groups_;
        }
        bool finished = true;
        completion(&finished, &groups);
    }
    double getRefreshTimeForSyncFeature(int32_t feature) override
    {
        record("getRefreshTimeForSyncFeature", {fw::Value(feature)});
        return refreshTime.load();
    }
    void setGroups(ShareGroupList groups)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        groups_ = std::move(groups);
    }
    TestGate gate;
    std::atomic<double> refreshTime{0};

private:
    std::mutex mutex_;
    ShareGroupList groups_;
};

// Answers "changed since" as many times as the test says, then no.
class CountedCloudCatalogue final : public app_testing::RecordingCloudPhotoManagerView {
public:
    bool hasUpdateSince(double time, int32_t feature) override
    {
        record("hasUpdateSince", {fw::Value(time), fw::Value(feature)});
        int32_t left = updates.load();
        while (left > 0 && !updates.compare_exchange_weak(left, left - 1)) {
        }
        return left > 0;
    }
    std::atomic<int32_t> updates{0};
};

inline VQLAlbumPtr sharedAlbum(const std::string& name, std::optional<std::string> collectionId,
                               std::vector<std::string> recipients)
{
    auto album = std::make_shared<VQLAlbum>();
    album->setAlbumName(name);
    album->collectionID = std::move(collectionId);
    album->recipientList = std::move(recipients);
    album->albumType = album->collectionID ? 7 : 0;
    return album;
}

inline VQLShareGroupPtr shareGroup(std::vector<VQLAlbumPtr> albums)
{
    auto group = std::make_shared<VQLShareGroup>();
    group->albums = std::move(albums);
    return group;
}

// The share screen with the stand-ins a share run reaches installed, and
// two contacts shared with before.
class ShareRunFixture : public ShareScreenFixture {
protected:
    void SetUp() override
    {
        ShareScreenFixture::SetUp();
        AppViews::installPhotoManager(catalogue_);
        AppViews::installCloudPhotoManager(cloud_);
        AppViews::installEmailShareManager(manager_);
        seedContacts({{"Ann", "a@x.io"}, {"Bob", "b@y.io"}});
    }

    std::shared_ptr<SharedAlbumCatalogue> catalogue_ = std::make_shared<SharedAlbumCatalogue>();
    std::shared_ptr<CountedCloudCatalogue> cloud_ = std::make_shared<CountedCloudCatalogue>();
    std::shared_ptr<ScriptedShareManager> manager_ = std::make_shared<ScriptedShareManager>();
};
