#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ccd_error.h"
#include "collection_file_writer.h"
#include "file_utils.h"
#include "media_catalog.h"
#include "metadata_cache.h"

namespace fs = std::filesystem;
using media_metadata::ContentDirectoryObject;

namespace {

constexpr uint64_t kPc = 0xaa;

ContentDirectoryObject photo(const std::string& id)
{
    ContentDirectoryObject o;
    o.set_object_id(id);
    o.set_media_source(media_metadata::MEDIA_SOURCE_1);
    auto* p = o.mutable_image_item();
    p->set_absolute_path("/p/" + id);
    p->set_title(id);
    p->set_album_name("A");
    p->set_date_time(1);
    return o;
}

using mm_testing::CollectionFileBytes;

std::string collectionFile(const std::vector<std::string>& entries, uint64_t count, uint32_t version = 1)
{
    return CollectionFileBytes(entries, count, version);
}

std::string entry(const std::string& id)
{
    return photo(id).SerializeAsString();
}

class MetadataCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = fs::temp_directory_path() / ("mm_" + std::to_string(getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Writes mm/<type>/i/ca<device>/<name>.
    void put(const std::string& name, const std::string& bytes)
    {
        const fs::path dir = formMetadataCatalogDir(root_.string(), MCA_CATALOG_PHOTO, MCA_FORMAT_INDEX, kPc);
        fs::create_directories(dir);
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }

    fs::path root_;
};

TEST(MetadataCachePaths, NamesAndParsesFolders)
{
    EXPECT_EQ(formMetadataCatalogDir("/data/mm", 2, 0, 0xaa), "/data/mm/ph/i/ca00000000000000aa");
    EXPECT_EQ(formMetadataCatalogDir("", 2, 0, 0xaa), "ph/i/ca00000000000000aa");
    EXPECT_EQ(formMetadataCatalogDir("/r", 3, 1, 0x0123456789abcdefULL), "/r/vi/t/ca0123456789abcdef");
    EXPECT_EQ(formMetadataCatalogDir("/r", 1, 1, ~0ULL), "/r/mu/t/caffffffffffffffff");
    EXPECT_EQ(formMetadataFormatDir("/r", 1, 1), "/r/mu/t");
    EXPECT_EQ(formMetadataFormatDir("/r", 3, 2), "/r/vi/replay");
    EXPECT_EQ(formMetadataFormatDir("/r", 4, 0), "");
    EXPECT_EQ(formMetadataFormatDir("/r", 2, 3), "");
    EXPECT_EQ(formCollectionFilePath("/data/mm", 2, 1, 0xaa, "c1", false, 0), "/data/mm/ph/t/ca00000000000000aa/coc1");
    EXPECT_EQ(formCollectionFilePath("/data/mm", 2, 1, 0xaa, "c1", true, 255),
              "/data/mm/ph/t/ca00000000000000aa/coc1_00000000000000ff");
    // A collection id from outside never leaves the catalogue's folder.
    for (const char* bad : {"../x", "a/b", "", "/", "x\\y"}) {
        EXPECT_EQ(formCollectionFilePath("/data/mm", 2, 1, 0xaa, bad, false, 0), "") << bad;
    }

    struct ThumbCase {
        std::string objectId;
        const char* extension;
        int rc;
        const char* name;
    };
    const ThumbCase thumbs[] = {
        {"abc", "jpg", 0, "YWJj.jpg"},
        {"abc", "", 0, "YWJj."},
        {"ab", "png", 0, "YWI=.png"},
        // URL-safe letters in place of "+" and "/".
        {std::string("\xfb\xff\xbf", 3), "jpg", 0, "-_-_.jpg"},
        {"abc", "/../x", CCD_ERROR_PARAMETER, ""},
        {"abc", "jpg/x", CCD_ERROR_PARAMETER, ""},
    };
    for (const ThumbCase& c : thumbs) {
        std::string out = "left over";
        EXPECT_EQ(formThumbnailFilename(c.objectId, c.extension, out), c.rc) << c.extension;
        EXPECT_EQ(out, c.name) << c.extension;
    }

    struct DirCase {
        const char* name;
        int rc;
        uint64_t id;
    };
    for (const DirCase& c : {DirCase{"ca00000000000000AA", 0, 0xaa}, DirCase{"ca00000000000000aa", 0, 0xaa},
                             DirCase{"ca0000000000000000", -2, 0}, DirCase{"ca12", -2, 0},
                             DirCase{"ca00000000000000ag", -2, 0}, DirCase{"xx00000000000000aa", -1, 0}}) {
        uint64_t id = 99;
        EXPECT_EQ(parseMetadataCatalogDirname(c.name, id), c.rc) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
    }

    struct FileCase {
        const char* name;
        int rc;
        const char* id;
        uint64_t stamp;
    };
    for (const FileCase& c :
         {FileCase{"m_c1_00000000000000ff", 0, "c1", 255}, FileCase{"m_c1", -2, "", 0},
          FileCase{"m_c_1_00000000000000ff", -3, "", 0}, FileCase{"m_c1_ff", -4, "", 0},
          FileCase{"album.jpg", -1, "", 0}, FileCase{"m__00000000000000ff", 0, "", 255},
          FileCase{"m_c1_zzzzzzzzzzzzzzzz", 0, "c1", 0}}) {
        std::string id = "x";
        uint64_t stamp = 7;
        EXPECT_EQ(parseMetadataCollectionFilename(c.name, id, stamp), c.rc) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
        EXPECT_EQ(stamp, c.stamp) << c.name;
    }
}

TEST_F(MetadataCacheTest, ListsEachCollectionOnceWithItsNewestTimestamp)
{
    put("m_c2_0000000000000005", collectionFile({}, 0));
    put("m_c1_0000000000000002", collectionFile({}, 0));
    put("m_c1_0000000000000001", collectionFile({}, 0));
    put("m_bad", "");
    put("thumb.jpg", "");
    fs::create_directories(fs::path(formMetadataCatalogDir(root_.string(), 2, 0, kPc)) / "m_d_0000000000000009");
    media_metadata::ListCollectionsOutput out;
    ASSERT_EQ(listCollections(root_.string(), 2, kPc, out), 0);
    ASSERT_EQ(out.collection_id_size(), 2);
    EXPECT_EQ(out.collection_id(0), "c1");
    EXPECT_EQ(out.timestamp(0), 2u);
    EXPECT_EQ(out.collection_id(1), "c2");
    EXPECT_EQ(out.timestamp(1), 5u);

    // A catalogue that is not there lists nothing.
    ASSERT_EQ(listCollections(root_.string(), 2, kPc + 1, out), 0);
    EXPECT_EQ(out.collection_id_size(), 0);
}

TEST_F(MetadataCacheTest, ReadsWhatACollectionFileHolds)
{
    std::string bad = entry("p3");
    bad[0] = '\xff'; // no longer a message
    std::string truncatedSize = collectionFile({entry("p1")}, 3);
    truncatedSize += '\x80'; // a size varint that ends with the file
    std::string tooLong = collectionFile({entry("p1")}, 2);
    tooLong += static_cast<char>(100); // a one-byte size, more than the file holds
    tooLong += entry("p2");

    struct Case {
        const char* name;
        std::string bytes;
        int rc;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"three entries", collectionFile({entry("p1"), entry("p2"), entry("p3")}, 3), 0, {"p1", "p2", "p3"}},
        {"the later of two equal ids", collectionFile({entry("p1"), [] {
                                                            ContentDirectoryObject o = photo("p1");
                                                            o.mutable_image_item()->set_title("later");
                                                            return o.SerializeAsString();
                                                        }()},
                                                       2),
         0,
         {"p1"}},
        {"version 2 is passed over", collectionFile({entry("p1")}, 1, 2), CCD_ERROR_MCA_NOTHING_READ, {}},
        {"a bad third entry", collectionFile({entry("p1"), entry("p2"), bad, entry("p4")}, 4), 0, {"p1", "p2", "p4"}},
        {"an entry without its required fields",
         collectionFile({entry("p1"), [] {
                             ContentDirectoryObject o;
                             o.set_object_id("p2");
                             o.mutable_image_item()->set_title("t");
                             return o.SerializePartialAsString();
                         }()},
                        2),
         0,
         {"p1"}},
        {"a size that cannot be read", truncatedSize, 0, {"p1"}},
        {"a size beyond the file", tooLong, 0, {"p1"}},
        {"a count of 2^64-1 on three entries", collectionFile({entry("p1"), entry("p2"), entry("p3")}, ~0ull), 0,
         {"p1", "p2", "p3"}},
        {"no entries", collectionFile({}, 0), CCD_ERROR_MCA_NOTHING_READ, {}},
        {"an empty file", "", CCD_ERROR_MCA_NOTHING_READ, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_);
        put("m_c1_0000000000000007", c.bytes);
        put("m_c1_0000000000000006", collectionFile({entry("old")}, 1)); // another time stamp
        put("m_c2_0000000000000007", collectionFile({entry("other")}, 1));
        std::map<std::string, ContentDirectoryObject> objects{{"stale", photo("stale")}};
        EXPECT_EQ(MediaMetadataCache_readCollectionFile(objects, root_.string(), "c1", 7, 2, kPc), c.rc);
        std::vector<std::string> ids;
        for (const auto& [id, o] : objects) {
            EXPECT_EQ(o.object_id(), id);
            ids.push_back(id);
        }
        EXPECT_EQ(ids, c.ids);
        if (std::string(c.name) == "the later of two equal ids") {
            EXPECT_EQ(objects["p1"].image_item().title(), "later");
        }
    }
}

TEST_F(MetadataCacheTest, MissingCatalogueAndVanishedFile)
{
    std::map<std::string, ContentDirectoryObject> objects;
    // No catalogue folder: nothing to read, and no error.
    EXPECT_EQ(MediaMetadataCache_readCollectionFile(objects, root_.string(), "c1", 7, 2, kPc), 0);
    // A folder without the requested file reads nothing.
    put("m_c1_0000000000000006", collectionFile({entry("p1")}, 1));
    EXPECT_EQ(MediaMetadataCache_readCollectionFile(objects, root_.string(), "c1", 7, 2, kPc),
              CCD_ERROR_MCA_NOTHING_READ);
    // A listed file that cannot be opened (removed, or unreadable) is an
    // error of the read.
    if (geteuid() != 0) {
        put("m_c1_0000000000000007", collectionFile({entry("p1")}, 1));
        const fs::path f = fs::path(formMetadataCatalogDir(root_.string(), 2, 0, kPc)) / "m_c1_0000000000000007";
        fs::permissions(f, fs::perms::none);
        EXPECT_EQ(MediaMetadataCache_readCollectionFile(objects, root_.string(), "c1", 7, 2, kPc), UTIL_ERR_FOPEN);
    }
}

} // namespace
