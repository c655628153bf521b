// A 50,000-photo catalogue listed newest first through the batched read, its
// first 300 rows and the whole list, beside the sqlite3 tool running the same
// SELECT on the same file.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "fw_db.h"
#include "fw_testing.h"
#include "vql_cloud_photo_manager2.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_sqlite3.h"

namespace {

using fw::Value;

// 7919, used to spread the dates in `fill`, shares no factor with this count, so every photo gets
// its own date. A count divisible by 7919 would break that.
constexpr int kRows = 50000;

// Creates no table, so the catalogue must have made VQLPHOTO in the file before this runs.
void fill(const std::string& path)
{
    auto db = fw::db::Database::databaseWithPath(path);
    zaz_bench::Require(db->open() && db->beginTransaction(), "the catalogue opens");
    for (int i = 0; i < kRows; ++i) {
        // Scatters the dates so that insertion order is not the listing order: i = 0 gives
        // 20260101000000, i = 1 gives 20260101791900. The first six digits stay 202601 for all
        // rows, which is what DATE_FILTER takes below.
        uint64_t date = 20260101000000ull + uint64_t((int64_t(i) * 7919) % kRows) * 100;
        std::string id = "obj" + std::to_string(i);
        // IS_DELETED is not set here, so the rows reach the SELECT in `main` only through the
        // column's default of 0. An insert that fails shows up there as a wrong row count.
        db->executeUpdate("INSERT INTO VQLPHOTO (OBJECT_ID, FILE_SIZE, ORIENTATION, FILE_FORMAT, DATE_TIME, "
                          "DATE_TIME_UPDATED, TITLE, ALBUM_NAME, COLLECTION_ID_REF, DIMENSIONS, THUMBNAIL_URL, URL, "
                          "COMP_ID, TYPE, DATE_FILTER, DOWNLOAD_STATUS) "
                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                          {Value(id), Value(int64_t(i) * 1024), Value(i % 8), Value(i % 10 == 0 ? "MP4" : "JPG"),
                           Value(date), Value(date), Value("IMG_" + std::to_string(i % 997) + ".JPG"),
                           Value("Album " + std::to_string(i % 50)), Value("col" + std::to_string(i % 50)),
                           Value("4032x3024"), Value("http://127.0.0.1:1234/thumb/" + std::to_string(i)),
                           Value("http://127.0.0.1:1234/file/" + std::to_string(i)),
                           Value(std::to_string(900000000000ull + uint64_t(i))), Value(1),
                           Value(std::to_string(date).substr(0, 6)), Value(i % 3 == 0 ? 3 : 0)});
    }
    zaz_bench::Require(db->commit(), "the photos are committed");
    db->close();
}

// The ids the catalogue hands over, the first batch only or all of them.
std::vector<std::string> listOurs(VQLCloudPhotoManager2& catalogue, bool firstBatchOnly)
{
    std::vector<std::string> ids;
    // `ids` is filled by reference and returned straight after this call, so the batches have to
    // arrive before the call returns.
    catalogue.getAllPhotosIsOfflineOnly(false, PhotoOrder::AllNewest,
                                        [&](std::vector<VQLPhotoPtr>* photos, int32_t, bool* stop) {
                                            zaz_bench::Require(photos != nullptr, "the list reads");
                                            for (const auto& photo : *photos) {
                                                // A photo without an id still adds an entry, so it
                                                // shows as a mismatch against the tool's list
                                                // instead of vanishing from it.
                                                ids.push_back(photo->objectID().value_or(""));
                                            }
                                            // Set after the ids are taken, so the first batch is
                                            // kept whole.
                                            if (firstBatchOnly) {
                                                *stop = true;
                                            }
                                        });
    return ids;
}

// Splits at line feeds; a final line feed adds no empty entry, so "a\nb\n" gives "a" and "b",
// while an empty line in the middle is kept.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // Without a further line feed `end` is npos, and substr cuts the oversized length down to
        // the rest of the text.
        out.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

} // namespace

int main()
{
    fw::testing::TempAppRoot root;
    auto catalogue = VQLCloudPhotoManager2::sharedInstance();
    const std::string path = catalogue->databaePath();
    fill(path);

    const std::string select =
        "SELECT * FROM VQLPHOTO WHERE IS_DELETED = 0 ORDER BY DATE_TIME DESC, TITLE COLLATE NOCASE, OBJECT_ID";
    const std::string first = root.file("first.sql");
    const std::string all = root.file("all.sql");
    // Wraps the same SELECT so that the tool prints one id a line, comparable with `listOurs`.
    const std::string ids = root.file("ids.sql");
    // Each temporary stream closes at the end of its statement, so the scripts are complete before
    // the tool reads them.
    std::ofstream(first) << select << " LIMIT 300;\n";
    std::ofstream(all) << select << ";\n";
    std::ofstream(ids) << "SELECT OBJECT_ID FROM (" << select << ");\n";
    // The same rows in the same order first.
    {
        std::vector<std::string> theirs = lines(zaz_bench::RunSqlite3(SQLITE3_TOOL, path, ids, true));
        std::vector<std::string> ours = listOurs(*catalogue, false);
        // The size is checked too, because two empty lists would also be equal.
        zaz_bench::Require(ours.size() == size_t(kRows) && ours == theirs, "the same rows in the same order");
        std::vector<std::string> head = listOurs(*catalogue, true);
        // std::equal reads 300 entries of `theirs` without checking its end; the comparison above
        // established that it holds kRows.
        zaz_bench::Require(head.size() == 300 && std::equal(head.begin(), head.end(), theirs.begin()),
                           "the same first 300 rows");
    }

    zaz_bench::Options opts;
    opts.rounds = 9;
    // Matches both the catalogue's first batch and the LIMIT in first.sql; the three have to
    // change together.
    opts.unitsPerOp = 300;
    opts.unit = "row";
    zaz_bench::Compare(
        "app/catalogue: the first 300 of 50000 photos, newest first (sqlite3)",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; ++i) {
                zaz_bench::Require(listOurs(*catalogue, true).size() == 300, "the first batch reads");
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; ++i) {
                zaz_bench::RunSqlite3(SQLITE3_TOOL, path, first, true);
            }
        },
        opts);
    // The same options go on to the whole list: `unit` stays "row", while the units per operation
    // become all kRows.
    opts.rounds = 5;
    opts.roundSeconds = 0;
    opts.unitsPerOp = kRows;
    zaz_bench::Compare(
        "app/catalogue: 50000 photos listed newest first (sqlite3)",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; ++i) {
                zaz_bench::Require(listOurs(*catalogue, false).size() == size_t(kRows), "the list reads");
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; ++i) {
                zaz_bench::RunSqlite3(SQLITE3_TOOL, path, all, true);
            }
        },
        opts);
    VQLCloudPhotoManager2::resetForTesting();
    return 0;
}
