// The backup stream's download folder (read and cleaned here), its refresh
// announcement, the sync trigger, the rendition URL and the forwarders.
#include <filesystem>

#include "fw_notification.h"
#include "image_fixtures.h"
#include "manager_test_support.h"
#include "vistrel_photo_date.h"
#include "vq_media_records.h"
#include "yub_ccdi_commander.h"

namespace backup_stream_test {
namespace {

namespace fs = std::filesystem;

std::string jpeg(const zaz::test::ExifTags& tags = {})
{
    const bool anyTag = !tags.dateTime.empty() || !tags.dateTimeDigitized.empty() || !tags.dateTimeOriginal.empty();
    return zaz::test::EncodeJpeg(zaz::test::Quarters(8, 8), 80, anyTag ? zaz::test::ExifBlock(tags) : std::string());
}

class BackupStreamTest : public manager_test::ManagerFixture {
protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        downloads_ = manager()->ccdiCommander()->getVistrelDownloadPath();
        outside_ = fs::path(downloads_).parent_path() / "outside";
        fs::create_directories(outside_);
    }
    // Two album folders, a hidden folder and a plain file at the top.
    void makeTree()
    {
        zaz::test::ExifTags digitised;
        digitised.dateTimeDigitized = "2015:06:07 08:09:10";
        digitised.dateTime = "2001:01:01 00:00:00";
        zaz::test::ExifTags mainOnly;
        mainOnly.dateTime = "2016:01:02 03:04:05";
        write("AlbumA/b_exif.jpg", jpeg(digitised));
        write("AlbumA/20140102_030405.jpg", jpeg());
        write("AlbumB/a_main.jpg", jpeg(mainOnly));
        write("AlbumB/holiday.jpg", jpeg());
        write("AlbumB/.dot.jpg", jpeg());
        write(".hidden/c.jpg", jpeg(digitised));
        write("top.jpg", jpeg(digitised));
    }
    void write(const std::string& relative, const std::string& bytes)
    {
        const fs::path path = fs::path(downloads_) / relative;
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(zaz::test::WriteFile(path.string(), bytes));
    }
    std::shared_ptr<VQPhoto> record(const std::string& url, const std::string& album = "Vistrel")
    {
        auto photo = std::make_shared<VQPhoto>();
        photo->albumName = album;
        photo->url = url;
        photo->thumbnailUrl = url;
        return photo;
    }

    std::string downloads_;
    fs::path outside_;
};

TEST_F(BackupStreamTest, DownloadFolderGivesOneSortedRecordPerFileWithItsDate)
{
    makeTree();
    auto earlier = std::make_shared<VQPhoto>();
    VQCCDManager::PhotoList list{earlier};
    ASSERT_EQ(manager()->readVistrelPhotos(list), 0);

    struct Expected {
        const char* title;
        const char* album;
        uint64_t index;
        uint64_t count;
        uint64_t date;
    };
    const Expected expected[] = {
        {".dot.jpg", "AlbumB", 0, 3, 0},
        {"20140102_030405.jpg", "AlbumA", 0, 2, 20140102030405},
        {"a_main.jpg", "AlbumB", 1, 3, 20160102030405},
        {"b_exif.jpg", "AlbumA", 1, 2, 20150607080910},
        {"holiday.jpg", "AlbumB", 2, 3, 0},
    };
    ASSERT_EQ(list.size(), 1 + std::size(expected));
    EXPECT_EQ(list[0], earlier);
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Expected& e = expected[i];
        SCOPED_TRACE(e.title);
        const VQPhoto& photo = *list[i + 1];
        const std::string path = (fs::path(downloads_) / e.album / e.title).string();
        EXPECT_EQ(photo.title, e.title);
        EXPECT_EQ(photo.id, path);
        EXPECT_EQ(photo.url, path);
        EXPECT_EQ(photo.thumbnailUrl, path);
        EXPECT_EQ(photo.index, e.index);
        EXPECT_EQ(photo.albumTotalCount, e.count);
        EXPECT_EQ(photo.albumTotalSize, 0u);
        EXPECT_EQ(photo.albumName, "Vistrel");
        EXPECT_FALSE(photo.albumID);
        EXPECT_EQ(photo.dateTime, e.date);
        EXPECT_EQ(photo.fileFormat, "jpg");
        EXPECT_EQ(photo.fileSize, fs::file_size(path));
    }
}

TEST_F(BackupStreamTest, DateFallsBackFromDigitisedToMainToName)
{
    zaz::test::ExifTags originalOnly;
    originalOnly.dateTimeOriginal = "2012:12:12 12:12:12";
    write("A/19991231_235959_1.jpg", jpeg(originalOnly));
    write("A/notes.txt", "20200101 text, not an image");
    write("A/2021-05-06.png", "");
    const fs::path a = fs::path(downloads_) / "A";
    // The original date is neither of the two the folder reads: the name decides.
    EXPECT_EQ(vistrelPhotoDateTime((a / "19991231_235959_1.jpg").string()), 199912312359591u);
    EXPECT_EQ(vistrelPhotoDateTime((a / "notes.txt").string()), 0u);
    EXPECT_EQ(vistrelPhotoDateTime((a / "2021-05-06.png").string()), 2021u);
    EXPECT_EQ(vistrelPhotoDateTime((a / "20240101_000000.jpg").string()), 20240101000000u);
}

TEST_F(BackupStreamTest, DeleteRemovesOnlyFilesInsideTheDownloadFolder)
{
    write("Album/keep.jpg", jpeg());
    ASSERT_TRUE(zaz::test::WriteFile((outside_ / "victim.jpg").string(), "victim"));
    fs::create_directory_symlink(outside_, fs::path(downloads_) / "Linked");
    const std::string keep = (fs::path(downloads_) / "Album/keep.jpg").string();

    struct Case {
        const char* what;
        std::shared_ptr<VQPhoto> photo;
    };
    auto thumbOutside = record(keep);
    thumbOutside->thumbnailUrl = (outside_ / "victim.jpg").string();
    const Case refused[] = {
        {"another album", record(keep, "Camera Roll")},
        {"a path outside", record((outside_ / "victim.jpg").string())},
        {"dot-dot out of it", record(downloads_ + "/Album/../../outside/victim.jpg")},
        {"through a link out of it", record(downloads_ + "/Linked/victim.jpg")},
        {"the folder itself", record(downloads_)},
        {"a thumbnail outside", thumbOutside},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(manager()->deleteVistrelItem(c.photo.get()), -14001);
        EXPECT_TRUE(fs::exists(keep));
        EXPECT_TRUE(fs::exists(outside_ / "victim.jpg"));
    }
    EXPECT_EQ(manager()->deleteVistrelItem(nullptr), -14001);

    VQCCDManager::PhotoList list;
    manager()->readVistrelPhotos(list);
    ASSERT_EQ(list.size(), 2u); // keep.jpg and, through the link, victim.jpg
    const auto inside = list[0]->title == "keep.jpg" ? list[0] : list[1];
    EXPECT_EQ(manager()->deleteVistrelItem(inside.get()), 0);
    EXPECT_FALSE(fs::exists(keep));
    EXPECT_TRUE(fs::exists(outside_ / "victim.jpg"));
}

TEST_F(BackupStreamTest, RefreshAnnouncesExactlyTheThreeKeys)
{
    fw::testing::NotificationRecorder posted({VQNotificationPelnaRefreshComplete, VQNotificationDocsRefresh});
    manager()->ccdiCommander()->setVistrelDatasetId((uint64_t(1) << 63) + 5);
    EXPECT_EQ(manager()->refreshVistrel(), 0);
    EXPECT_EQ(manager()->refreshDocs(), 0);
    const auto entries = posted.entries();
    ASSERT_EQ(entries.size(), 2u);
    const fw::Dictionary& info = entries[0].notification.userInfo;
    ASSERT_EQ(info.size(), 3u);
    EXPECT_EQ(info.at("datasetId").asUInt64(), (uint64_t(1) << 63) + 5);
    EXPECT_EQ(info.at("datasetType").asInt64(), 2);
    EXPECT_EQ(info.at("RefreshTime").kind(), fw::Value::Kind::Double);
    EXPECT_GT(info.at("RefreshTime").doubleValue(), 1.7e9);
    EXPECT_FALSE(entries[0].notification.object);
    EXPECT_EQ(entries[1].notification.name, VQNotificationDocsRefresh);
    EXPECT_TRUE(entries[1].notification.userInfo.empty());
}

TEST_F(BackupStreamTest, SyncPassReportsSuccessWhateverTheEngineSays)
{
    ccdi_->script("CCDISyncOnce", -14101);
    EXPECT_EQ(manager()->syncPelna(), 0);
    EXPECT_EQ(ccdi_->count("CCDISyncOnce"), 1u);
}

TEST_F(BackupStreamTest, PhotoUrlPutsHeightFirstAndEncodesTheFormat)
{
    const auto url = *fw::URL::fromString("http://127.0.0.1:4000/mm/c/p.jpg");
    EXPECT_EQ(manager()->readPhotoURL(url, "a&b", 3, 4)->absoluteString(),
              "http://127.0.0.1:4000/mm/c/p.jpg?fmt=a%26b&height=4&width=3");
    EXPECT_EQ(manager()->readPhotoURL(url, "jpg", 640, 480)->absoluteString(),
              "http://127.0.0.1:4000/mm/c/p.jpg?fmt=jpg&height=480&width=640");
}

TEST_F(BackupStreamTest, DocumentForwardersPassEverythingThrough)
{
    VQDocument document;
    document.setEntryName("a.doc");
    docs_->codeAnswer = -77;
    EXPECT_EQ(manager()->moveDocument(document, "b.doc"), -77);
    EXPECT_EQ(manager()->deleteDocument(document), -77);
    VQCCDManager::DocumentList revisions;
    EXPECT_EQ(manager()->readConflictDocs(revisions, document), -77);
    const auto calls = docs_->log.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"a.doc", "b.doc"}));
    EXPECT_EQ(calls[1].name, "deleteDocument");
    EXPECT_EQ(calls[2].name, "readConflictDocs");
}

} // namespace
} // namespace backup_stream_test
