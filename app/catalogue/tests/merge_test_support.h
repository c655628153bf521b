// The refresh tests' common ground: engine items built field by field, the
// download queue's recording fake installed, a refresh run on its own thread
// to its completion, and rows read back as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "catalogue_test_support.h"
#include "manager_views.h"
#include "recording_download_manager_view.h"

namespace merge_test {

using Text = std::optional<std::string>;
using Row = std::vector<Text>;

inline std::shared_ptr<VQPhoto> photo(const std::string& id, Text compId = std::nullopt, uint64_t dateTimeUpdate = 100,
                                      Text albumID = std::nullopt)
{
    auto p = std::make_shared<VQPhoto>();
    p->id = id;
    p->compId = std::move(compId);
    p->dateTimeUpdate = dateTimeUpdate;
    p->dateTime = 20150312143005ull;
    p->title = "title " + id;
    p->fileFormat = "JPG";
    p->albumID = albumID;
    p->collection_id = std::move(albumID);
    return p;
}

inline std::shared_ptr<VQPhotoAlbum> album(Text collectionId, Text id, Text name)
{
    auto a = std::make_shared<VQPhotoAlbum>();
    a->collection_id = std::move(collectionId);
    a->id = std::move(id);
    a->name = std::move(name);
    return a;
}

// A backup-stream item.
inline std::shared_ptr<VQPhoto> vistrel(const std::string& compId, uint64_t dateTimeUpdate = 100,
                                        Text identifier = std::nullopt)
{
    auto p = std::make_shared<VQPhoto>();
    p->compId = compId;
    p->dateTimeUpdate = dateTimeUpdate;
    p->dateTime = 20160101120000ull;
    p->title = "vt " + compId;
    p->albumName = "stream";
    p->thumbnailUrl = "http://thumb/" + compId;
    p->lowResolutioinUrl = "http://low/" + compId;
    p->url = "http://full/" + compId;
    p->identifier = std::move(identifier);
    p->originalDeviceId = 7;
    return p;
}

struct Completion {
    int64_t feature = 0;
    double time = 0;
};

class MergeFixture : public catalogue_test::CatalogueFixture {
protected:
    void SetUp() override
    {
        CatalogueFixture::SetUp();
        downloads_ = std::make_shared<app_testing::RecordingDownloadManagerView>();
        AppViews::installDownloadManager(downloads_);
        facade_->setPhotoAlbums(AppFacadePort::MediaList{});
        facade_->setPhotos(AppFacadePort::MediaList{});
        facade_->setVistrelPhotos(AppFacadePort::PhotoList{});
    }

    // Starts a refresh on its own thread and answers the completions it
    // posted once it has posted one.
    std::vector<Completion> refresh(void (VQLCloudPhotoManager2::*starter)())
    {
        fw::testing::NotificationRecorder recorder({VQLNotificationRefreshComplete});
        ((*catalogue()).*starter)();
        EXPECT_TRUE(recorder.waitFor(VQLNotificationRefreshComplete, 1));
        // The run's thread ends right after its completion.
        auto c = catalogue();
        for (auto thread : {c->refreshMetadataAndVistrelThread(), c->refreshMetadataThread(), c->refreshVistrelThread(),
                            c->refreshShareWithMeThread(), c->refreshShareByMeThread()}) {
            if (thread) {
                thread->join();
            }
        }
        std::vector<Completion> out;
        for (const auto& entry : recorder.entries(VQLNotificationRefreshComplete)) {
            out.push_back({entry.notification.userInfo.at(VQLFieldSyncFeature).longLongValue(),
                           entry.notification.userInfo.at(VQLFieldRefreshTime).doubleValue()});
        }
        return out;
    }

    // Every row the query gives, each column as text (NULL as none).
    std::vector<Row> rows(const fw::db::Sql& sql, const std::vector<fw::Value>& values = {})
    {
        catalogue();
        auto db = fw::db::Database::databaseWithPath(path());
        EXPECT_TRUE(db->open());
        std::vector<Row> out;
        auto rs = db->executeQuery(sql, values);
        EXPECT_TRUE(rs) << db->lastErrorMessage();
        while (rs && rs->next()) {
            Row row;
            for (int i = 0; i < rs->columnCount(); ++i) {
                row.push_back(rs->stringForColumnIndex(i));
            }
            out.push_back(std::move(row));
        }
        rs.reset();
        db->close();
        return out;
    }
    // The one column of a one-column query, row by row.
    std::vector<Text> column(const fw::db::Sql& sql, const std::vector<fw::Value>& values = {})
    {
        std::vector<Text> out;
        for (Row& row : rows(sql, values)) {
            out.push_back(row.at(0));
        }
        return out;
    }
    double stamp(int32_t feature) { return catalogue()->getUpdateTimeForSyncFeature(feature); }
    // The features of the completions the change posted; each must come
    // with metadataLock released, so that its observer may write.
    std::vector<int64_t> completions(const std::function<void()>& change)
    {
        fw::testing::NotificationRecorder recorder({VQLNotificationRefreshComplete});
        int held = 0;
        auto token = fw::NotificationCenter::defaultCenter()->addObserverForName(
            VQLNotificationRefreshComplete, nullptr, [&](const fw::Notification&) {
                if (catalogue()->metadataLock().try_lock()) {
                    catalogue()->metadataLock().unlock();
                } else {
                    ++held;
                }
            });
        change();
        fw::NotificationCenter::defaultCenter()->removeObserver(token);
        EXPECT_EQ(held, 0) << "posted with metadataLock held";
        std::vector<int64_t> out;
        for (const auto& entry : recorder.entries(VQLNotificationRefreshComplete)) {
            out.push_back(entry.notification.userInfo.at(VQLFieldSyncFeature).longLongValue());
        }
        return out;
    }
    // The one column's texts joined with ";" after each (NULL as "NULL").
    std::string joined(const fw::db::Sql& sql)
    {
        std::string out;
        for (const Text& t : column(sql)) {
            out += t.value_or("NULL") + ";";
        }
        return out;
    }
    // Forgets the catalogue and removes its files and the stamps: a crash
    // scenario's fresh start.
    void freshCatalogue()
    {
        VQLCloudPhotoManager2::resetForTesting();
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
            ::unlink((path() + suffix).c_str());
        }
        fw::UserDefaults::resetForTesting();
    }

    std::shared_ptr<app_testing::RecordingDownloadManagerView> downloads_;
};

} // namespace merge_test
