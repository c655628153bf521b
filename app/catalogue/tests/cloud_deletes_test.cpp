#include <gtest/gtest.h>

#include <functional>

#include "merge_test_support.h"
#include "pc_ids.h"
#include "vql_scene_handler.h"

namespace cloud_deletes_test {
namespace {

using fw::Value;
using merge_test::Row;
using merge_test::Text;

class CloudDeletesTest : public merge_test::MergeFixture {
protected:
    void row(const std::string& objectId, Text compId = std::nullopt, int32_t type = 1)
    {
        exec("INSERT INTO VQLPHOTO (OBJECT_ID, COMP_ID, TYPE, ORIENTATION, IS_DELETED) VALUES (?, ?, ?, 0, 0)",
             {Value(objectId), compId ? Value(*compId) : Value(), Value(type)});
    }
    static VQLPhotoPtr item(int32_t source, Text objectId, Text compId = std::nullopt, Text title = std::nullopt)
    {
        auto photo = VQLPhoto::init();
        photo->setSourceType(source);
        photo->setObjectID(objectId);
        photo->setCompId(compId);
        photo->setVistrelTitle(title);
        photo->setFileFormat(std::string("JPG"));
        return photo;
    }
    // One row in each of the seven tables, and the four stamps at 1000.
    void fill()
    {
        row("A");
        insertAlbum("c1", "Album");
        relate("A", "c1");
        exec("INSERT INTO VQLSHAREWITHME (COMP_ID) VALUES ('1')");
        exec("INSERT INTO VQLSHAREBYME (COMP_ID) VALUES ('2')");
        exec("INSERT INTO VQLSHAREWITHMEALBUM (SHARE_ALBUM_ID) VALUES ('w')");
        exec("INSERT INTO VQLSHAREBYMEALBUM (SHARE_ALBUM_ID) VALUES ('b')");
        for (int32_t feature : {1, 60, 81, 82}) {
            catalogue()->setUpdateTime(1000, feature);
        }
    }
    // Row counts of VQLPHOTO, VQLPHOTOALBUM, VQLPHOTOALBUM_RELATION,
    // VQLSHAREWITHME, VQLSHAREBYME, VQLSHAREWITHMEALBUM, VQLSHAREBYMEALBUM.
    std::string counts()
    {
        return column("SELECT (SELECT COUNT(*) FROM VQLPHOTO) || (SELECT COUNT(*) FROM VQLPHOTOALBUM) || "
                      "(SELECT COUNT(*) FROM VQLPHOTOALBUM_RELATION) || (SELECT COUNT(*) FROM VQLSHAREWITHME) || "
                      "(SELECT COUNT(*) FROM VQLSHAREBYME) || (SELECT COUNT(*) FROM VQLSHAREWITHMEALBUM) || "
                      "(SELECT COUNT(*) FROM VQLSHAREBYMEALBUM)")
            .at(0)
            .value_or("?");
    }
    std::string deletedRows() { return joined("SELECT OBJECT_ID FROM VQLPHOTO WHERE IS_DELETED=1 ORDER BY OBJECT_ID"); }
    static fw::ErrorPtr failure(int64_t code) { return fw::Error::make("YubErrorDomain", code); }
    // The ids of the calls of that name, by the argument that names the item.
    std::vector<std::string> called(const std::string& name, size_t argument)
    {
        std::vector<std::string> out;
        for (const auto& call : facade_->calls(name)) {
            out.push_back(call.arguments.at(argument).stringValue());
        }
        return out;
    }
};

TEST(PcSafeIdTest, OnlyIdCharactersAndNoLeadingDash)
{
    const std::pair<std::string, bool> cases[] = {
        {"1234567890", true},
        {"a.b_c:d-e", true},
        {std::string(128, 'x'), true},
        {"", false},
        {std::string(129, 'x'), false},
        {"-x", false},
        {"--objectid", false},
        {"a b", false},
        {"a\"b", false},
        {"a;rm", false},
        {"a/b", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& [id, safe] : cases) {
        EXPECT_EQ(isPcSafeId(id), safe) << id;
    }
}

// A selection runs in order until its first failure: what was deleted
// before it is marked and returned; a failed backup-stream delete answers
// its error (it used to answer none, so the whole selection was reported
// deleted); sources other than cloud and backup stream are skipped.
TEST_F(CloudDeletesTest, ASelectionStopsAtItsFirstFailureKeepingWhatWasDeleted)
{
    struct Case {
        const char* name;
        std::function<void()> script;
        std::vector<VQLPhotoPtr> photos;
        int64_t error; // 0: none
        std::string marked;
        std::vector<std::string> returned;
        std::vector<int64_t> posted;
    };
    const Case cases[] = {
        {"cloud B fails",
         [&] { facade_->setEditError("deleteMedia", "B", failure(-7)); },
         {item(1, "A"), item(1, "B"), item(1, "C")},
         -7,
         "A;",
         {"A"},
         {1}},
        {"cloud photo with its stream copy",
         [] {},
         {item(1, "A", std::string("70"), std::string("a.jpg"))},
         0,
         "A;S70;",
         {"A"},
         {1}},
        {"stream copy of a cloud photo fails",
         [&] { facade_->setEditError("deleteVistrelItemByTitle", "71", failure(-9)); },
         {item(1, "A", std::string("71"), std::string("a.jpg")), item(1, "B")},
         -9,
         "A;",
         {"A"},
         {1}},
        {"stream delete fails after one success",
         [&] { facade_->setEditError("deleteVistrelItemByTitle", "71", failure(-9)); },
         {item(2, "S70", std::string("70"), std::string("s.jpg")),
          item(2, "S71", std::string("71"), std::string("t.jpg")), item(1, "C")},
         -9,
         "S70;",
         {"S70"},
         {1}},
        {"refused object id", [] {}, {item(1, "A"), item(1, "-rf"), item(1, "C")}, -1, "A;", {"A"}, {1}},
        {"other sources only", [] {}, {item(0, "A"), item(3, "B"), item(4, "C")}, 0, "", {}, {}},
        {"empty list", [] {}, {}, 0, "", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM VQLPHOTO");
        for (const char* id : {"A", "B", "C"}) {
            row(id);
        }
        row("S70", std::string("70"), 2);
        row("S71", std::string("71"), 2);
        facade_->clear();
        c.script();
        std::vector<VQLPhotoPtr> deleted;
        fw::ErrorPtr error;
        auto posted = completions([&] { error = catalogue()->deletePhotos(c.photos, &deleted); });
        EXPECT_EQ(error ? error->code() : 0, c.error);
        EXPECT_EQ(deletedRows(), c.marked);
        EXPECT_EQ(catalogue_test::idsOf(deleted), c.returned);
        EXPECT_EQ(posted, c.posted);
        for (const auto& photo : c.photos) {
            if (photo->sourceType() != 1 && photo->sourceType() != 2) {
                EXPECT_EQ(facade_->calls().size(), 0u);
            }
        }
        for (const std::string& id : called("deleteMedia", 1)) {
            EXPECT_TRUE(isPcSafeId(id)) << id;
        }
        for (const auto& call : facade_->calls("deleteMedia")) {
            EXPECT_EQ(call.arguments.at(0).stringValue(), "photo");
        }
        facade_->setEditError("deleteMedia", "B", nullptr);
        facade_->setEditError("deleteVistrelItemByTitle", "71", nullptr);
    }
}

// An id that is not an id never reaches a PC command: the edit fails for
// its item and nothing is sent or written.
TEST_F(CloudDeletesTest, AnUnsafeIdReachesNoPcCommand)
{
    for (const char* id : {"-x", "a b", "a\";calc"}) {
        SCOPED_TRACE(id);
        row(id);
        facade_->clear();
        EXPECT_FALSE(catalogue()->deletePhoto(item(1, std::string(id))));
        EXPECT_EQ(catalogue()->setPhoto(item(1, std::string(id)), 3), 1);
        auto album = std::make_shared<VQLAlbum>();
        album->collectionID = std::string(id);
        EXPECT_FALSE(catalogue()->deleteAlbum(album));
        EXPECT_TRUE(facade_->calls().empty());
        EXPECT_TRUE(logged("error=")) << app_log::textForTesting();
        EXPECT_EQ(deletedRows(), "");
    }
    EXPECT_TRUE(catalogue()->deletePhoto(item(1, std::string("A.1:x_y-z"))));
    EXPECT_EQ(called("deleteMedia", 1), std::vector<std::string>{"A.1:x_y-z"});
}

// One photo: the PC delete, the kept copy, the row marked.
TEST_F(CloudDeletesTest, DeletingOnePhoto)
{
    row("A");
    facade_->setEditError("deleteMedia", "B", failure(-3));
    EXPECT_FALSE(catalogue()->deletePhoto(item(1, std::string("B"))));
    EXPECT_EQ(downloads_->count("deleteFileByObjectIds"), 0u);
    auto posted = completions([&] { EXPECT_TRUE(catalogue()->deletePhoto(item(1, std::string("A")))); });
    EXPECT_EQ(deletedRows(), "A;");
    EXPECT_EQ(posted, std::vector<int64_t>{1});
    ASSERT_EQ(downloads_->calls("deleteFileByObjectIds").size(), 1u);
}

// An album: the PC delete of its collection, the kept copies of its photos
// (none for an album without photos), the album row marked; a PC failure
// writes nothing.
TEST_F(CloudDeletesTest, DeletingAnAlbum)
{
    insertAlbum("c1", "Empty");
    insertAlbum("c2", "Kept");
    auto album = [](const std::string& collection) {
        auto a = std::make_shared<VQLAlbum>();
        a->collectionID = collection;
        a->id = "id-" + collection;
        return a;
    };
    facade_->setEditError("deleteFolder", "c2", failure(-4));
    EXPECT_FALSE(catalogue()->deleteAlbum(album("c2")));
    EXPECT_EQ(downloads_->count("deleteFileByObjectIds"), 0u);
    auto posted = completions([&] { EXPECT_TRUE(catalogue()->deleteAlbum(album("c1"))); });
    EXPECT_EQ(posted, std::vector<int64_t>{1});
    EXPECT_EQ(column("SELECT COLLECTION_ID_REF FROM VQLPHOTOALBUM WHERE IS_DELETED=1"), std::vector<Text>{"c1"});
    auto deletes = downloads_->calls("deleteFileByObjectIds");
    ASSERT_EQ(deletes.size(), 1u);
    ASSERT_TRUE(deletes[0].arguments.at(0).asArray());
    EXPECT_TRUE(deletes[0].arguments.at(0).asArray()->empty());
    auto folder = facade_->calls("deleteFolder").back();
    EXPECT_EQ(folder.arguments.at(0).stringValue(), "photo");
    EXPECT_EQ(folder.arguments.at(1).stringValue(), "c1");
}

// Rotation: a PC failure answers 1 and changes nothing; a PC success answers
// 0 even when the catalogue write then fails, with no stamp.
TEST_F(CloudDeletesTest, RotationAnswersThePcsOutcome)
{
    row("A");
    catalogue()->setUpdateTime(0, VQLSyncFeatureMetadata);
    facade_->setEditError("rotateImage", "A", failure(-2));
    EXPECT_EQ(catalogue()->setPhoto(item(1, std::string("A")), 3), 1);
    EXPECT_EQ(column("SELECT ORIENTATION FROM VQLPHOTO"), std::vector<Text>{"0"});
    EXPECT_EQ(stamp(VQLSyncFeatureMetadata), 0);

    facade_->setEditError("rotateImage", "A", nullptr);
    exec("CREATE TRIGGER refuse BEFORE UPDATE ON VQLPHOTO BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_TRUE(completions([&] { EXPECT_EQ(catalogue()->setPhoto(item(1, std::string("A")), 3), 0); }).empty());
    EXPECT_EQ(column("SELECT ORIENTATION FROM VQLPHOTO"), std::vector<Text>{"0"});
    EXPECT_EQ(stamp(VQLSyncFeatureMetadata), 0);

    exec("DROP TRIGGER refuse");
    EXPECT_EQ(catalogue()->setPhoto(item(1, std::string("A")), 3), 0);
    EXPECT_EQ(column("SELECT ORIENTATION FROM VQLPHOTO"), std::vector<Text>{"3"});
    EXPECT_GT(stamp(VQLSyncFeatureMetadata), 0);
    auto rotate = facade_->calls("rotateImage").back();
    EXPECT_EQ(rotate.arguments.at(2).longLongValue(), 3);
    EXPECT_EQ(rotate.arguments.at(3).stringValue(), "JPG");
}

// Sign-out empties all seven tables, the share albums too, sets the four
// stamps to 0 and posts their completions in order. When a statement fails
// (a full disk, say), the file goes whole instead and a new one is made:
// the next account never finds the previous one's rows or stamps.
TEST_F(CloudDeletesTest, ResetEmptiesEveryTableEvenWhenAStatementFails)
{
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "a statement fails" : "every statement runs");
        fill();
        if (failing) {
            exec("CREATE TRIGGER refuse BEFORE DELETE ON VQLSHAREBYMEALBUM BEGIN SELECT RAISE(ABORT, 'refused'); "
                 "END");
        }
        auto posted = completions([&] { catalogue()->resetAllData(); });
        EXPECT_EQ(counts(), "0000000");
        EXPECT_EQ(posted, (std::vector<int64_t>{1, 60, 81, 82}));
        for (int32_t feature : {1, 60, 81, 82}) {
            EXPECT_EQ(stamp(feature), 0) << feature;
        }
        auto albums = catalogue()->getAllAlbumsIsContainPhotos(false, 0, false);
        ASSERT_TRUE(albums);
        EXPECT_TRUE(albums->empty());
    }
    EXPECT_TRUE(column("SELECT name FROM sqlite_master WHERE type = 'trigger'").empty());
}

// The shell's sign-out clean-up and the screens' edits reach the catalogue
// through its view once it is installed.
TEST_F(CloudDeletesTest, TheViewCarriesTheEditsAndTheReset)
{
    row("A");
    row("B");
    VQLCloudPhotoManager2::installAppView();
    auto view = AppViews::cloudPhotoManager();
    EXPECT_EQ(view->setPhoto(item(1, std::string("A")), 2), 0);
    EXPECT_TRUE(view->deletePhoto(item(1, std::string("A"))));
    EXPECT_EQ(deletedRows(), "A;");
    view->resetAllData();
    EXPECT_TRUE(column("SELECT OBJECT_ID FROM VQLPHOTO").empty());
}

// The shell's sign-out clean-up leaves no row of the previous account in any
// catalogue table.
TEST_F(CloudDeletesTest, SignOutLeavesNoRowInAnyTable)
{
    fill();
    VQLCloudPhotoManager2::installAppView();
    VQLSceneHandler::clearDataForLogout();
    EXPECT_EQ(counts(), "0000000");
    EXPECT_EQ(stamp(1), 0);
}

} // namespace
} // namespace cloud_deletes_test
