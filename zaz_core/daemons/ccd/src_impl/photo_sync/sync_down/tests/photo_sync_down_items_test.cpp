// The backup-stream item table, the shared-files table and their queries on
// a real store: row rules, whitelisted texts, URLs and the photo merge.
#include <gtest/gtest.h>

#include <filesystem>

#include "ccd_error.h"
#include "photo_job_db_testing.h"
#include "photo_sync_down_jobs.h"
#include "test_support.h"
#include "vpl_error.h"
#include "vpl_http_uri.h"

namespace {

using photojobdb_test::Exec;
using photojobdb_test::Query;
using zaz::test::TempDir;

// Every expected URL below is built from this text. The tests only compare strings and open no
// connection to the address.
const char* const kPrefix = "http://127.0.0.1:5555";

// The store asks its prefix source when a query runs, so a test can swap this function for NoPort
// halfway and see the next query change.
int PrefixOk(std::string& prefix)
{
    prefix = kPrefix;
    return 0;
}

// Leaves the prefix untouched and fails. Queries that build URLs are expected to hand back this
// very code, not one of their own.
int NoPort(std::string&)
{
    return CCD_ERROR_NO_LOCAL_PORT;
}

// Member order matters: dir needs tmp, and db and jobs need dir. Destruction runs the other way,
// so jobs goes while its folder's owner is still alive. The path in db is the file that jobs
// itself opens, which lets a test read or damage rows behind its back.
struct Store {
    TempDir tmp;
    std::string dir = tmp.path() + "/sd/";
    std::string db = dir + "db";
    SyncDownJobs jobs{dir};
    Store() { jobs.SetUrlPrefixSource(PrefixOk); }

    // The identifier stays unset here, so a row counts as learned from the cloud unless the test
    // fills it in. An origCompId of 0 means that a low-resolution row is not linked yet.
    VistrelItemRow Row(const std::string& name, uint64_t compId, uint64_t fileType, const std::string& title,
                       const std::string& album, uint64_t origCompId = 0, uint64_t size = 10)
    {
        VistrelItemRow r;
        r.name = name;
        r.compId = compId;
        r.fileType = fileType;
        r.title = title;
        r.albumName = album;
        r.origCompId = origCompId;
        r.fileSize = size;
        r.rev = 1;
        return r;
    }
    // For rows that must really be written. kept starts out true, so the call has to clear it. A
    // failed ASSERT leaves only this helper, not the test that called it.
    void Add(const VistrelItemRow& r)
    {
        uint64_t rowId = 0;
        bool kept = true;
        ASSERT_EQ(jobs.AddVistrelItem(r, rowId, kept), 0);
        ASSERT_FALSE(kept);
    }
    std::string Items()
    {
        // Reads the file directly instead of asking jobs, so it shows what was stored. An empty
        // text prints as nothing between the bars, while a NULL would print as NULL.
        return Query(db, "SELECT name, comp_id, identifier, title, lpath FROM vistrel ORDER BY name");
    }
};

TEST(PhotoSyncDownItemsTest, RowOperations)
{
    Store s;
    VistrelItemRow up = s.Row("photos/a.jpg", 1, 0, "a.jpg", "Roll");
    // The identifier is what sets this row apart from the ones added after it, and the second add
    // of the same name has to respect it.
    up.identifier = "/dcim/a.jpg";
    s.Add(up);
    s.Add(s.Row("photos/b.jpg", 2, 0, "b.jpg", "Roll"));
    s.Add(s.Row("lowres/b.jpg", 2, 1, "b.jpg", "Roll"));

    uint64_t rowId = 0;
    bool kept = false;
    // A row the upload engine added stays as it is.
    ASSERT_EQ(s.jobs.AddVistrelItem(s.Row("photos/a.jpg", 9, 0, "other", "x"), rowId, kept), 0);
    EXPECT_TRUE(kept);
    // A row learned from the cloud is replaced whole.
    VistrelItemRow again = s.Row("photos/b.jpg", 3, 0, "b2.jpg", "Roll");
    // The name is the key, not the comp id: photos/b.jpg moves from comp id 2 to 3, while
    // lowres/b.jpg keeps 2.
    ASSERT_EQ(s.jobs.AddVistrelItem(again, rowId, kept), 0);
    EXPECT_FALSE(kept);
    EXPECT_EQ(s.Items(), "lowres/b.jpg|2||b.jpg|\nphotos/a.jpg|1|/dcim/a.jpg|a.jpg|\nphotos/b.jpg|3||b2.jpg|\n");

    VistrelItemRow found;
    ASSERT_EQ(s.jobs.FindVistrelItem("photos/b.jpg", found), 0);
    EXPECT_EQ(found.compId, 3u);
    EXPECT_EQ(found.title, "b2.jpg");
    EXPECT_EQ(s.jobs.FindVistrelItem("photos/none.jpg", found), CCD_ERROR_NOT_FOUND);
    ASSERT_EQ(s.jobs.FindVistrelItemByCompId(1, found), 0);
    EXPECT_EQ(found.identifier, "/dcim/a.jpg");
    EXPECT_EQ(s.jobs.FindVistrelItemByCompId(77, found), CCD_ERROR_NOT_FOUND);

    ASSERT_EQ(s.jobs.UpdateLocalPath("photos/a.jpg", "/pics/a.jpg"), 0);
    // An update that matches no row is success, unlike the look-ups above, which report
    // CCD_ERROR_NOT_FOUND.
    EXPECT_EQ(s.jobs.UpdateLocalPath("photos/missing.jpg", "/x"), 0);
    // Both rows of comp id 2 go; an unknown comp id is success.
    s.Add(s.Row("thumbnail/b.jpg", 2, 2, "b.jpg", "Roll"));
    ASSERT_EQ(s.jobs.RemoveVistrelItem(2), 0);
    EXPECT_EQ(s.jobs.RemoveVistrelItem(2), 0);
    // photos/b.jpg survives the removal of comp id 2 because its replacement had already moved it
    // to 3.
    EXPECT_EQ(s.Items(), "photos/a.jpg|1|/dcim/a.jpg|a.jpg|/pics/a.jpg\nphotos/b.jpg|3||b2.jpg|\n");
}

TEST(PhotoSyncDownItemsTest, MapFullLowResLinksWhatItFinds)
{
    Store s;
    s.Add(s.Row("photos/a.jpg", 1, 0, "a.jpg", "R"));
    s.Add(s.Row("lowres/a.jpg", 11, 1, "a.jpg", "R"));
    s.Add(s.Row("lowres/b.jpg", 12, 1, "b.jpg", "R")); // no full-resolution row yet
    // lowres/a.jpg finds its photo and takes comp id 1. lowres/b.jpg finds none, keeps 0, and that
    // is no error.
    ASSERT_EQ(s.jobs.MapFullLowResInDatabase(), 0);
    const char* kLinks = "SELECT name, orig_comp_id FROM vistrel WHERE file_type=1 ORDER BY name";
    EXPECT_EQ(Query(s.db, kLinks), "lowres/a.jpg|1\nlowres/b.jpg|0\n");

    s.Add(s.Row("photos/b.jpg", 2, 0, "b.jpg", "R"));
    // Changing the photo's comp id from 1 to 5 makes a needless second visit visible: if
    // lowres/a.jpg were linked again, its link could no longer read 1.
    ASSERT_TRUE(Exec(s.db, "UPDATE vistrel SET comp_id=5 WHERE name='photos/a.jpg'"));
    ASSERT_EQ(s.jobs.MapFullLowResInDatabase(), 0);
    // Only the row still at 0 is linked again.
    EXPECT_EQ(Query(s.db, kLinks), "lowres/a.jpg|1\nlowres/b.jpg|2\n");
}

TEST(PhotoSyncDownItemsTest, UrlsCarryAnyTitle)
{
    // Each title holds something that would change the meaning of a URL if copied in raw. For
    // example, "a&type=0.jpg" would add a second type parameter, and "a#b.jpg" would end the URL
    // at the fragment.
    const std::string titles[] = {"IMG 0001.JPG", "a&type=0.jpg", "a#b.jpg", "dir/x.jpg", "Zoë ✓.jpg", "a?b=1"};
    Store s;
    uint64_t id = 1;
    for (const std::string& t : titles) {
        // The name comes from the id and not from the title, so the odd characters reach the store
        // through the title alone. Comp ids run from 1 to 6.
        s.Add(s.Row("photos/" + std::to_string(id), id, 0, t, "R"));
        id++;
    }
    s.Add(s.Row("lowres/1", 100, 1, titles[0], "R")); // not linked yet
    std::vector<VistrelItem> items;
    // Sorting by comp_id is what lets items[i] be compared with titles[i], whose comp id is i + 1.
    // The low-resolution row with comp id 100 comes last.
    ASSERT_EQ(s.jobs.QueryVistrelItems({}, {"comp_id"}, items), 0);
    ASSERT_EQ(items.size(), std::size(titles) + 1);
    for (size_t i = 0; i < std::size(titles); i++) {
        SCOPED_TRACE(titles[i]);
        const std::string& url = items[i].url;
        EXPECT_EQ(items[i].fullResUrl, url);
        const std::string head = std::string(kPrefix) + "/vistrel/file/";
        ASSERT_EQ(url.compare(0, head.size(), head), 0);
        const std::string tail = "?compId=" + std::to_string(i + 1) + "&type=0";
        // Must hold before the substr calls below: on a shorter URL the unsigned subtractions
        // would wrap around.
        ASSERT_GT(url.size(), head.size() + tail.size());
        EXPECT_EQ(url.substr(url.size() - tail.size()), tail);
        const std::string encoded = url.substr(head.size(), url.size() - head.size() - tail.size());
        // The slash is on the list too, so "dir/x.jpg" has to stay a single path segment.
        EXPECT_EQ(encoded.find_first_of("?#&/ "), std::string::npos);
        std::string decoded;
        // Decoding must give back the same bytes, including the UTF-8 ones, so the encoding loses
        // nothing.
        ASSERT_EQ(VPLHttp_DecodeUri(encoded, decoded), 0);
        EXPECT_EQ(decoded, titles[i]);
    }
    const VistrelItem& low = items.back();
    EXPECT_EQ(low.origCompId, "0");
    // A low-resolution URL names the full photo's comp id, not the row's own 100. With no link
    // yet, that is 0.
    EXPECT_EQ(low.lowResUrl, std::string(kPrefix) + "/vistrel/file/IMG%200001.JPG?compId=0&type=1");
    EXPECT_TRUE(low.fullResUrl.empty());
}

TEST(PhotoSyncDownItemsTest, QueriesTakeOnlyWhitelistedTexts)
{
    Store s;
    // 3 << 31 is 6442450944, already beyond 32 bits, and two such rows add up to 3 << 32. The
    // thumbnail row in the same album would make the count 3 and add 10 to the sum if it were
    // included.
    s.Add(s.Row("photos/a.jpg", 1, 0, "a.jpg", "Trip", 0, 3ull << 31));
    s.Add(s.Row("photos/b.jpg", 2, 0, "b.jpg", "Trip", 0, 3ull << 31));
    s.Add(s.Row("thumbnail/b.jpg", 3, 2, "b.jpg", "Trip"));
    s.Add(s.Row("photos/c.jpg", 4, 0, "c.jpg", "Home"));

    google::protobuf::RepeatedPtrField<ccd::VistrelQueryObject> out;
    // Albums count only full-resolution rows, with a 64-bit sum.
    ASSERT_EQ(s.jobs.QueryVistrelObjects(2, "", "album_name DESC", out), 0);
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0].album().album_name(), "Trip");
    EXPECT_EQ(out[0].album().item_count(), 2u);
    EXPECT_EQ(out[0].album().total_size(), 3ull << 32);
    EXPECT_EQ(out[1].album().album_name(), "Home");

    // Type 1 asks for photos and type 2 for albums; type 3 is refused. The count is the size of
    // the output after the call, whatever it held before.
    struct Case {
        int type;
        const char* filter;
        const char* order;
        int result;
        int count;
    } cases[] = {
        {1, "file_type=0 AND album_name='Trip'", "", 0, 2},
        {1, "album_name = 'Trip'' OR 1=1' ", "", 0, 0}, // a quote inside stays in the value
        {1, "title='x' OR 1=1; DROP TABLE vistrel", "", VPL_ERR_INVALID, 0},
        {1, "sqlite_master.name='x'", "", VPL_ERR_INVALID, 0},
        {1, "", "title; DROP TABLE vistrel", VPL_ERR_INVALID, 0},
        {2, "nope=1", "", VPL_ERR_INVALID, 0},
        {3, "", "", VPL_ERR_INVALID, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        // A leftover entry goes in first, so a refused query also has to empty the output, and a
        // good one must replace it instead of appending.
        out.Add();
        EXPECT_EQ(s.jobs.QueryVistrelObjects(c.type, c.filter, c.order, out), c.result);
        EXPECT_EQ(out.size(), c.count);
    }
    // All four rows are still there, so none of the DROP TABLE texts reached the database.
    EXPECT_EQ(Query(s.db, "SELECT COUNT(*) FROM vistrel"), "4\n");

    // No URL prefix: items are refused before the database is read, albums
    // need none.
    s.jobs.SetUrlPrefixSource(NoPort);
    std::vector<VistrelItem> items;
    EXPECT_EQ(s.jobs.QueryVistrelItems({}, {}, items), CCD_ERROR_NO_LOCAL_PORT);
    EXPECT_EQ(s.jobs.QueryVistrelObjects(1, "", "", out), CCD_ERROR_NO_LOCAL_PORT);
    EXPECT_EQ(s.jobs.QueryVistrelObjects(2, "", "", out), 0);
    EXPECT_EQ(out.size(), 2);

    // A NULL column ends the query.
    s.jobs.SetUrlPrefixSource(PrefixOk);
    // Only c.jpg becomes unreadable, yet both queries fail as a whole: the photos that could be
    // read are not returned as a partial list.
    ASSERT_TRUE(Exec(s.db, "UPDATE vistrel SET album_name=NULL WHERE name='photos/c.jpg'"));
    EXPECT_EQ(s.jobs.QueryVistrelObjects(1, "", "", out), VPL_ERR_INVALID);
    EXPECT_EQ(out.size(), 0);
    EXPECT_EQ(s.jobs.QueryVistrelObjects(2, "", "", out), VPL_ERR_INVALID);
}

TEST(PhotoSyncDownItemsTest, OnePhotoPerFullResolutionRow)
{
    Store s;
    // Two photos of one title in two albums, each with its own copies.
    s.Add(s.Row("photos/2024/IMG_0001.JPG", 20, 0, "IMG_0001.JPG", "Summer"));
    s.Add(s.Row("photos/2023/IMG_0001.JPG", 10, 0, "IMG_0001.JPG", "Winter"));
    s.Add(s.Row("lowres/2024/IMG_0001.JPG", 21, 1, "IMG_0001.JPG", "Summer", 20));
    s.Add(s.Row("lowres/2023/IMG_0001.JPG", 11, 1, "IMG_0001.JPG", "Winter", 10));
    s.Add(s.Row("thumbnail/2024/IMG_0001.JPG", 22, 2, "IMG_0001.JPG", "Summer"));
    s.Add(s.Row("thumbnail/2023/IMG_0001.JPG", 12, 2, "IMG_0001.JPG", "Winter"));
    // This photo has no copies, so its object must leave both optional URLs unset instead of
    // setting them to empty text.
    s.Add(s.Row("photos/A.JPG", 5, 0, "A.JPG", "Winter"));
    s.Add(s.Row("thumbnail/only.JPG", 30, 2, "only.JPG", "Winter")); // no full-resolution row

    // The caller's order must not disturb the merge or the result. A.JPG comes first, then comp id
    // 10 before 20, although 20 was added first and Summer sorts ahead of Winter.
    for (const char* order : {"", "comp_id DESC", "title DESC, file_type"}) {
        SCOPED_TRACE(order);
        google::protobuf::RepeatedPtrField<ccd::VistrelQueryObject> out;
        ASSERT_EQ(s.jobs.QueryVistrelObjects(1, "", order, out), 0);
        ASSERT_EQ(out.size(), 3);
        EXPECT_EQ(out[0].item().item_fields().title(), "A.JPG");
        EXPECT_FALSE(out[0].has_low_resolution_url());
        EXPECT_FALSE(out[0].has_thumbnail_url());
        const std::string base = std::string(kPrefix) + "/vistrel/file/IMG_0001.JPG?compId=";
        // The low URL carries the full photo's comp id (10, not the row's own 11), while the
        // thumbnail URL carries the thumbnail row's own id, 12. The thumbnails were stored without
        // a link, and the shared title alone could not tell the two photos apart.
        struct Want {
            const char* compId;
            const char* album;
            const char* low;
            const char* thumb;
        } want[] = {{"10", "Winter", "10&type=1", "12&type=2"}, {"20", "Summer", "20&type=1", "22&type=2"}};
        for (int i = 0; i < 2; i++) {
            const ccd::VistrelQueryObject& o = out[i + 1];
            EXPECT_EQ(o.item().comp_id(), want[i].compId);
            EXPECT_EQ(o.item().item_fields().album_name(), want[i].album);
            EXPECT_EQ(o.url(), base + want[i].compId + "&type=0");
            EXPECT_EQ(o.low_resolution_url(), base + want[i].low);
            EXPECT_EQ(o.thumbnail_url(), base + want[i].thumb);
        }
    }
}

// The dataset follows the feature: 81 goes to dataset 7, anything else to 8. Sizes are 100 plus
// the comp id, so they differ per row. The optional fields stay unset, to be stored as NULL.
SharedFilesItem Shared(uint64_t compId, uint64_t feature, const std::string& recipients)
{
    SharedFilesItem i;
    i.compId = compId;
    i.name = "f" + std::to_string(compId) + ".jpg";
    i.datasetId = feature == 81 ? 7 : 8;
    i.feature = feature;
    i.recipientList = recipients;
    i.revision = 3;
    i.size = 100 + compId;
    return i;
}

TEST(PhotoSyncDownItemsTest, SharedFilesRows)
{
    Store s;
    SharedFilesItem full = Shared(1, 81, "a@x,b@x");
    full.hasLastChanged = full.hasCreateDate = full.hasUpdateDevice = true;
    full.lastChanged = 5;
    full.createDate = 6;
    // Zero with its flag set must be stored as 0. The flag decides between a value and NULL, not
    // the value itself.
    full.updateDevice = 0;
    full.hasOpaqueMetadata = full.hasRelThumbPath = true;
    full.opaqueMetadata = "{}";
    full.relThumbPath = "t/1.jpg";
    ASSERT_EQ(s.jobs.sharedFilesItemAdd(full), 0);
    ASSERT_EQ(s.jobs.sharedFilesItemAdd(Shared(2, 82, "")), 0);
    EXPECT_EQ(Query(s.db, "SELECT comp_id, last_changed, create_date, update_device, opaque_metadata, rel_thumb_path "
                          "FROM shared_files ORDER BY comp_id"),
              "1|5|6|0|{}|t/1.jpg\n2|NULL|NULL|NULL|NULL|NULL\n");

    SharedFilesItem got;
    ASSERT_EQ(s.jobs.sharedFilesItemGet(7, 1, got), 0);
    EXPECT_TRUE(got.hasUpdateDevice && got.hasOpaqueMetadata && got.hasRelThumbPath);
    EXPECT_EQ(got.relThumbPath, "t/1.jpg");
    ASSERT_EQ(s.jobs.sharedFilesItemGet(8, 2, got), 0);
    EXPECT_FALSE(got.hasLastChanged || got.hasCreateDate || got.hasUpdateDevice || got.hasOpaqueMetadata ||
                 got.hasRelThumbPath);
    // Comp id 1 exists, but in dataset 7, so both keys have to match.
    EXPECT_EQ(s.jobs.sharedFilesItemGet(8, 1, got), CCD_ERROR_NO_SHARED_FILE);

    // The thumbnail flag is per feature.
    ASSERT_EQ(s.jobs.sharedFilesUpdateThumbDownloaded(1, 82, true), 0);
    ASSERT_EQ(s.jobs.sharedFilesUpdateThumbDownloaded(2, 82, true), 0);
    // The call for comp id 1 named feature 82 while its row has 81, so it succeeded without
    // changing anything.
    EXPECT_EQ(Query(s.db, "SELECT b_thumb_downloaded FROM shared_files ORDER BY comp_id"), "0\n1\n");

    // The outputs start with values that the row does not hold, so one left unwritten would show
    // up.
    uint64_t rev = 9, size = 9, did = 9;
    std::string name = "x", thumb = "x";
    bool downloaded = true;
    ASSERT_EQ(s.jobs.sharedFilesEntryGetByCompId(1, 81, rev, size, did, name, downloaded, thumb), 0);
    EXPECT_EQ(std::tie(rev, size, did, name, downloaded, thumb),
              std::make_tuple(3ull, 101ull, 7ull, std::string("f1.jpg"), false, std::string("t/1.jpg")));
    EXPECT_EQ(s.jobs.sharedFilesEntryGetByCompId(1, 82, rev, size, did, name, downloaded, thumb),
              CCD_ERROR_NO_SHARED_FILE);
    // A miss also resets all the outputs, so values from the call before it cannot be mistaken for
    // a result.
    EXPECT_EQ(std::tie(rev, size, did, name, downloaded, thumb),
              std::make_tuple(0ull, 0ull, 0ull, std::string(), false, std::string()));

    // A row of another type is refused.
    ASSERT_TRUE(Exec(s.db, "UPDATE shared_files SET size='big' WHERE comp_id=2"));
    // SQLite types belong to values, not columns, so the text 'big' can sit in size. The read
    // reports -1, which callers can tell apart from a missing row.
    EXPECT_EQ(s.jobs.sharedFilesItemGet(8, 2, got), -1);
    EXPECT_EQ(s.jobs.sharedFilesEntryGetByCompId(2, 82, rev, size, did, name, downloaded, thumb), -1);

    // One row per comp id, whatever its feature; deletes need the dataset.
    ASSERT_EQ(s.jobs.sharedFilesItemAdd(Shared(2, 81, "")), 0);
    EXPECT_EQ(Query(s.db, "SELECT comp_id, feature, dataset_id FROM shared_files ORDER BY comp_id"),
              "1|81|7\n2|81|7\n");
    // The add above moved comp id 2 from dataset 8 to 7, so this delete finds nothing there and is
    // still success.
    ASSERT_EQ(s.jobs.sharedFilesEntryDelete(2, 8), 0);
    ASSERT_EQ(s.jobs.sharedFilesEntryDelete(2, 7), 0);
    EXPECT_EQ(Query(s.db, "SELECT comp_id FROM shared_files"), "1\n");

    SyncDownJob job;
    uint64_t jobId = 0;
    ASSERT_EQ(s.jobs.AddJob(7, "f1.jpg", 1, "/l/f1.jpg", 81, 3, jobId), 0);
    ASSERT_EQ(s.jobs.getJobByCompIdAndDatasetId(1, 7, job), 0);
    EXPECT_EQ(job.id, jobId);
    // This look-up reads the job queue, yet a miss is reported with the shared-files code and not
    // with CCD_ERROR_NOT_FOUND.
    EXPECT_EQ(s.jobs.getJobByCompIdAndDatasetId(1, 8, job), CCD_ERROR_NO_SHARED_FILE);
}

TEST(PhotoSyncDownItemsTest, SharedFilesQuery)
{
    Store s;
    // The split column fixes how a recipient list is cut at commas: "a,,b" keeps its empty middle,
    // "a," drops the empty end, and an empty list gives no recipients.
    struct Row {
        uint64_t compId;
        uint64_t feature;
        const char* recipients;
        bool thumb;
        const char* opaque;
        std::vector<std::string> split;
    } rows[] = {
        {1, 81, "a,b", true, "{\"k\":1}", {"a", "b"}},
        {2, 81, "", false, nullptr, {}},
        {3, 81, "a,,b", false, nullptr, {"a", "", "b"}},
        {4, 81, "a,", false, "", {"a"}},
        {5, 82, "z", true, nullptr, {"z"}},
    };
    for (const Row& r : rows) {
        SharedFilesItem i = Shared(r.compId, r.feature, r.recipients);
        i.thumbDownloaded = r.thumb;
        // A null pointer means no metadata at all, while row 4 has metadata that is present but
        // empty. The query must keep the two apart.
        i.hasOpaqueMetadata = r.opaque != nullptr;
        i.opaqueMetadata = r.opaque ? r.opaque : "";
        ASSERT_EQ(s.jobs.sharedFilesItemAdd(i), 0);
    }
    google::protobuf::RepeatedPtrField<ccd::SharedFilesQueryObject> out;
    // Asking for feature 81 leaves out row 5, and sorting by comp_id lines out[k] up with rows[k].
    ASSERT_EQ(s.jobs.querySharedFilesItems(81, "", "comp_id", out), 0);
    ASSERT_EQ(out.size(), 4);
    for (int k = 0; k < 4; k++) {
        const Row& r = rows[k];
        const ccd::SharedFilesQueryObject& o = out[k];
        SCOPED_TRACE(r.compId);
        const std::string url =
            std::string(kPrefix) + "/share/file?feature=81&compId=" + std::to_string(r.compId) + "&type=";
        EXPECT_EQ(o.comp_id(), r.compId);
        EXPECT_EQ(o.revision(), 3u);
        EXPECT_EQ(o.content_url(), url + "0");
        EXPECT_EQ(o.has_preview_url(), r.thumb);
        if (r.thumb) {
            EXPECT_EQ(o.preview_url(), url + "1");
        }
        EXPECT_EQ(o.has_opaque_metadata(), r.opaque != nullptr);
        EXPECT_EQ(std::vector<std::string>(o.recipients().begin(), o.recipients().end()), r.split);
    }

    // Sizes are 101 to 104. More than 102 leaves rows 3 and 4, and the NOT drops f4.jpg. Row 5 has
    // size 105 but belongs to feature 82, which the search text must not bring back.
    ASSERT_EQ(s.jobs.querySharedFilesItems(81, "size > 102 AND NOT name = 'f4.jpg'", "size DESC", out), 0);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0].comp_id(), 3u);
    // The first search tries to close a bracket early and so get round the feature condition. The
    // others use a column of the other table, a second statement and an SQL function.
    for (auto [search, sort] : {std::pair{"feature=82) OR (1=1", ""}, std::pair{"title='x'", ""},
                                std::pair{"", "size; DELETE FROM shared_files"}, std::pair{"", "random()"}}) {
        SCOPED_TRACE(search);
        EXPECT_EQ(s.jobs.querySharedFilesItems(81, search, sort, out), VPL_ERR_INVALID);
        EXPECT_EQ(out.size(), 0);
    }
    s.jobs.SetUrlPrefixSource(NoPort);
    EXPECT_EQ(s.jobs.querySharedFilesItems(81, "", "", out), CCD_ERROR_NO_LOCAL_PORT);
}

} // namespace
