// The photo catalogue: "PhotoData.db" in the caches folder, mirroring what
// the user's personal cloud holds. Its schema is made or brought up to date
// the first time the catalogue is asked for, before any other use: a new
// file, a catalogue written before schema 3.0 (user version 0) and one of
// schema 3.0 (user version 30) all end at user version 302.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app_views.h"
#include "fw_db.h"

class VQLCloudPhotoManager2 : public CloudPhotoManagerView {
public:
    static constexpr const char* kLogClass = "VQLCloudPhotoManager2";

    // The one catalogue; the first caller makes it and its tables, and
    // callers that come at the same time wait for the finished schema.
    static std::shared_ptr<VQLCloudPhotoManager2> sharedInstance();
    // Installs the catalogue's view into AppViews; the catalogue itself is
    // made at the first use of a member.
    static void installAppView();
    // Closes the queue and forgets the catalogue (a test's fresh start).
    static void resetForTesting();

    // The catalogue file's full path, computed once.
    std::string databaePath();
    // The database queue, opened on first use; none when the file cannot be
    // opened (the next use tries again).
    fw::db::DatabaseQueuePtr queue();
    // None drops the queue; the next use opens a new one on the same path.
    void setQueue(fw::db::DatabaseQueuePtr queue);

    // Makes the missing tables and upgrades older ones, each step in its own
    // transaction, then sets the user version. Uses the queue as it is when
    // each step starts.
    void createTable();
    void upgradePhotoAlbumTableIfNotExist();
    void creatPhotoAlbumRelationTableIfNotExist();
    void upgradePhotoTableIfNotExist();
    void createShareWithMeTableIfNotExist();
    void createShareByMeTableIfNotExist();
    // Sets the user version to 302 when the schema has reached it; the
    // completion learns whether it did.
    void isUpgradedDatabaseVersion(const std::function<void(bool)>& completion);
    // Adds the title column to both share tables (inside a transaction);
    // true when both have it.
    bool upgradeDBfrom301To302(fw::db::Database& db);

    VQLCloudPhotoManager2() = default;
    VQLCloudPhotoManager2(const VQLCloudPhotoManager2&) = delete;
    VQLCloudPhotoManager2& operator=(const VQLCloudPhotoManager2&) = delete;

private:
    // Runs the block in one transaction on the current queue; nothing when
    // there is none.
    void transaction(const std::function<void(fw::db::Database&, bool*)>& block);

    std::mutex mutex_; // the path and the queue
    std::string databaePath_;
    fw::db::DatabaseQueuePtr queue_;
};
