// Deleting 10,000 selected cloud photos through the photo facade (the PC's
// delete of each photo, the catalogue's marks and the kept copies dropped,
// batch by batch) beside the same work done by hand: the same stand-in PC
// asked for each photo, and the sqlite3 tool running the catalogue's
// statements for each batch on a copy of the same file, one transaction a
// batch. Both sides must leave the same rows. Only ours has the rest of a
// delete's work to do as well: two diagnostic lines for each photo, one
// usage report handed over for each (with two lines of its own), and the
// catalogue's refresh stamp stored durably after each of its two commits a
// batch.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fake_app_facade.h"
#include "fw_db.h"
#include "fw_testing.h"
#include "recording_download_manager_view.h"
#include "vql_cloud_photo_manager2.h"
#include "vql_event_reporter.h"
#include "vql_photo_manager.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_sqlite3.h"

namespace {

using fw::Value;

constexpr int kRows = 10000;
constexpr int kRounds = 5;
constexpr const char* kPath = "app/photo_model: delete 10000 cloud photos (sqlite3)";

std::string idOf(int i)
{
    return "obj" + std::to_string(i);
}

// Photos as the metadata merge writes them, every third one kept on the
// device.
void fill(const std::string& path)
{
    auto db = fw::db::Database::databaseWithPath(path);
    zaz_bench::Require(db->open() && db->beginTransaction(), "the catalogue opens");
    for (int i = 0; i < kRows; ++i) {
        const std::string id = idOf(i);
        db->executeUpdate("INSERT INTO VQLPHOTO (OBJECT_ID, FILE_FORMAT, DATE_TIME, TITLE, TYPE, DATE_FILTER, "
                          "DOWNLOAD_STATUS, LOCAL_URL) VALUES (?, 'JPG', ?, ?, 1, '202601', ?, ?)",
                          {Value(id), Value(20260101000000ull + uint64_t(i)), Value("IMG_" + id),
                           Value(i % 3 == 0 ? 3 : 0), Value(i % 3 == 0 ? "file:///kept/" + id : std::string())});
    }
    zaz_bench::Require(db->commit(), "the photos are committed");
    db->close();
}

void copyFile(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    zaz_bench::Require(bool(out), "the catalogue is copied");
}

// The catalogue's photos as the screens hand them to the facade.
std::vector<VQLPhotoPtr> listed()
{
    std::vector<VQLPhotoPtr> photos;
    VQLCloudPhotoManager2::sharedInstance()->getAllPhotosIsOfflineOnly(
        false, PhotoOrder::AllNewest, [&](std::vector<VQLPhotoPtr>* batch, int32_t, bool*) {
            zaz_bench::Require(batch != nullptr, "the photos are listed");
            photos.insert(photos.end(), batch->begin(), batch->end());
        });
    zaz_bench::Require(photos.size() == size_t(kRows), "every photo is listed");
    return photos;
}

// Per batch of the facade's size, in one transaction: the delete marks, then
// the kept copies' status and link, each over the batch's ids.
std::string script(const std::vector<VQLPhotoPtr>& photos)
{
    std::ostringstream s;
    for (size_t at = 0; at < photos.size(); at += VQLPhotoManager::kDeleteBatch) {
        std::string ids;
        for (size_t i = at; i < std::min(photos.size(), at + VQLPhotoManager::kDeleteBatch); ++i) {
            ids += (ids.empty() ? "'" : ",'") + photos[i]->objectID().value_or("") + "'";
        }
        s << "BEGIN;\n"
          << "UPDATE VQLPHOTO SET IS_DELETED=1 WHERE OBJECT_ID IN (" << ids << ");\n"
          << "UPDATE VQLPHOTO SET DOWNLOAD_STATUS=0 WHERE OBJECT_ID IN (" << ids << ");\n"
          << "UPDATE VQLPHOTO SET LOCAL_URL='' WHERE OBJECT_ID IN (" << ids << ");\n"
          << "COMMIT;\n";
    }
    return s.str();
}

std::string rows(const std::string& path)
{
    auto db = fw::db::Database::databaseWithPath(path);
    zaz_bench::Require(db->open(), "the catalogue opens for reading");
    auto rs = db->executeQuery(
        "SELECT OBJECT_ID, IS_DELETED, DOWNLOAD_STATUS, IFNULL(LOCAL_URL, '') FROM VQLPHOTO ORDER BY OBJECT_ID");
    zaz_bench::Require(rs != nullptr, "the rows are read");
    std::string out;
    while (rs->next()) {
        for (int i = 0; i < 4; ++i) {
            out += rs->stringForColumnIndex(i).value_or("NULL") + "|";
        }
        out += "\n";
    }
    db->close();
    return out;
}

} // namespace

int main()
{
    // ZAZ_BENCH_FILTER=text runs only the comparisons whose path holds it.
    if (const char* filter = getenv("ZAZ_BENCH_FILTER"); filter != nullptr && strstr(kPath, filter) == nullptr) {
        return 0;
    }
    fw::testing::TempAppRoot root;
    // The PC that deletes each photo, and the download queue whose files go
    // with the kept copies: the same stand-ins on both sides.
    auto pc = std::make_shared<app_testing::FakeAppFacade>();
    auto downloads = std::make_shared<app_testing::RecordingDownloadManagerView>();
    AppViews::installFacade(pc);
    AppViews::installDownloadManager(downloads);
    VQLCloudPhotoManager2::installAppView();
    const std::string path = VQLCloudPhotoManager2::sharedInstance()->databaePath();
    const std::string pristine = root.file("pristine.db");
    const std::string copy = root.file("reference.db");
    const std::string statements = root.file("delete.sql");
    VQLCloudPhotoManager2::resetForTesting();
    fill(path);
    copyFile(path, pristine);

    std::vector<VQLPhotoPtr> photos;
    auto prepare = [&] {
        VQLCloudPhotoManager2::resetForTesting();
        copyFile(pristine, path);
        copyFile(pristine, copy);
        photos = listed();
    };
    auto ours = [&] {
        int32_t deleted = -1;
        VQLPhotoManager::defaultPhotoManager()->deletePhotos(photos, [&](int32_t n) { deleted = n; });
        zaz_bench::Require(deleted == kRows, "the facade deleted every photo");
        // The usage reports of the delete are its work too: handed over
        // before the turn ends, so none runs in the reference's turn.
        zaz_bench::Require(VQLEventReporter::waitForQueuedReportsForTesting(), "every report is handed over");
    };
    auto reference = [&] {
        for (size_t at = 0; at < photos.size(); at += VQLPhotoManager::kDeleteBatch) {
            std::vector<std::string> ids;
            for (size_t i = at; i < std::min(photos.size(), at + VQLPhotoManager::kDeleteBatch); ++i) {
                const std::string id = photos[i]->objectID().value_or("");
                zaz_bench::Require(!pc->deleteMedia("photo", id), "the PC deleted the photo");
                ids.push_back(id);
            }
            downloads->deleteFileByObjectIds(ids);
        }
        zaz_bench::RunSqlite3(SQLITE3_TOOL, copy, statements, false);
    };
    // The same rows on both sides first.
    prepare();
    std::ofstream(statements) << script(photos);
    ours();
    reference();
    VQLCloudPhotoManager2::resetForTesting();
    zaz_bench::Require(rows(path) == rows(copy), "the same rows after the delete");
    zaz_bench::CompareTurns(stdout, kPath, kRounds, kRows, "photo", ours, reference, prepare);
    VQLCloudPhotoManager2::resetForTesting();
    VQLPhotoManager::resetForTesting();
    return 0;
}
