/*
 * Runs the catalogue's virtual album calls (create, rename, delete, add and remove photos) against
 * a fake engine manager that plays the PC. A test picks the PC's answer, makes the call, and then
 * compares the command lines sent, the rows left in the SQLite catalogue, the completions posted
 * and the metadata stamp. Two rules run through the tests: the answer decides what may be written,
 * and no command may go out while metadataLock is held. The second is counted by the fixture's
 * answerer and checked at tear-down. Reports end on a background queue, so tests that cause them
 * wait before the fixture goes away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <regex>

#include "fake_app_engine_manager.h"
#include "fw_dispatch_testing.h"
#include "manual_clock.h"
#include "merge_test_support.h"
#include "pc_answer.h"

namespace virtual_albums_test {
namespace {

using fw::Value;
using merge_test::Row;
using merge_test::Text;
using RemoteAnswer = app_testing::FakeAppEngineManager::RemoteAnswer;

// Sets only the body, so the verdict rests on the text itself; status and timedOut keep their
// defaults.
RemoteAnswer answering(std::string body)
{
    RemoteAnswer answer;
    answer.body = std::move(body);
    return answer;
}

// The call itself fails here, which is not the same as a PC that answers with a bad code: a delete
// goes on to the next album after this, but stops after an answer such as "5".
RemoteAnswer callFailing()
{
    RemoteAnswer answer;
    answer.status = 500;
    answer.body = "Internal Server Error";
    return answer;
}

RemoteAnswer timingOut()
{
    RemoteAnswer answer;
    answer.timedOut = true;
    return answer;
}

// Adds the fake PC to the merge fixture, which brings the catalogue, the facade and the row
// helpers. Every test starts with a media server set, an answer of "0" for each command and a
// metadata stamp of 1000.
class VirtualAlbumsTest : public merge_test::MergeFixture {
protected:
    void SetUp() override
    {
        // The base set-up comes first because facade_ and the catalogue used below are inherited
        // from it.
        MergeFixture::SetUp();
        engine_ = std::make_shared<app_testing::FakeAppEngineManager>();
        AppViews::installEngineManager(engine_);
        auto pc = std::make_shared<VQDevice>();
        // The create test expects this id as the first argument of the remote call.
        pc->setDeviceId(4711);
        facade_->setMediaServer(pc);
        // Every command succeeds unless a test says otherwise.
        answerWith({});
        // A known starting stamp lets a test tell a write that stamps (more than 1000) from one
        // that does not (still 1000).
        catalogue()->setUpdateTime(1000, VQLSyncFeatureMetadata);
    }

    void TearDown() override
    {
        // Checked at tear-down, so every test that uses answerWith covers the locking rule without
        // a line of its own. A test that installs its own answerer is not counted while that one
        // is in place.
        EXPECT_EQ(lockedDuringCommand_.load(), 0) << "a command was sent with metadataLock held";
        MergeFixture::TearDown();
    }

    // The command holding `marker` gets `answer`; every other one "0".
    void answerWith(std::optional<std::pair<std::string, RemoteAnswer>> failing)
    {
        // The lambda outlives this call, so it holds its own copy of `failing`. Calling answerWith
        // again replaces the answerer, which is how a test changes the PC's behaviour midway.
        engine_->setRemoteProcessAnswerer([this, failing](const std::string& line) {
            // The PC may take a minute: no catalogue write waits for it.
            if (catalogue()->metadataLock().try_lock()) {
                // The probe only asks whether the lock is free; keeping it would block the next
                // user of the lock.
                catalogue()->metadataLock().unlock();
            } else {
                ++lockedDuringCommand_;
            }
            // The marker is matched anywhere in the line, so it must occur only in the command
            // meant. " b " with its blanks hits the id b standing alone, but not a letter b inside
            // another word.
            if (failing && line.find(failing->first) != std::string::npos) {
                return failing->second;
            }
            return answering("0");
        });
    }
    static VQLPhotoPtr photo(const std::string& objectId)
    {
        auto p = VQLPhoto::init();
        p->setObjectID(objectId);
        return p;
    }
    static std::vector<VQLPhotoPtr> photos(const std::vector<std::string>& objectIds)
    {
        std::vector<VQLPhotoPtr> out;
        for (const auto& id : objectIds) {
            out.push_back(photo(id));
        }
        return out;
    }
    static std::vector<VQLAlbumPtr> albums(const std::vector<std::string>& collectionIds)
    {
        std::vector<VQLAlbumPtr> out;
        for (const auto& id : collectionIds) {
            auto album = std::make_shared<VQLAlbum>();
            album->collectionID = id;
            out.push_back(album);
        }
        return out;
    }
    std::vector<std::string> sent() const { return engine_->remoteCommandLines(); }
    // Reads the relations in the order they were inserted, each as object>album:waiting.
    // "p1>c1:1;" is photo p1 in album c1 with IS_WAITUPDATE set.
    std::string relations()
    {
        return joined("SELECT OBJECT_ID || '>' || COLLECTION_ID_REF || ':' || IS_WAITUPDATE "
                      "FROM VQLPHOTOALBUM_RELATION ORDER BY rowid");
    }
    // Sorted by id, so the text does not depend on the order of deletion: with a and c deleted it
    // is "a;c;".
    std::string deletedAlbums()
    {
        return joined("SELECT COLLECTION_ID_REF FROM VQLPHOTOALBUM WHERE IS_DELETED=1 ORDER BY COLLECTION_ID_REF");
    }
    // A report is sent on a background queue: it has ended once its result
    // line is written.
    void waitForReports(size_t count)
    {
        // The count covers the whole log text, not just what was added since the last wait, so a
        // test passes the total it expects. Extra lines also satisfy it; a test that needs an
        // exact number has to check that separately.
        EXPECT_TRUE(loop_.drainUntil([&] {
            const std::string log = app_log::textForTesting();
            size_t lines = 0;
            // Each search starts one character after the last hit, so an occurrence is counted
            // once and the loop ends at npos.
            for (size_t at = log.find("]:error = "); at != std::string::npos; at = log.find("]:error = ", at + 1)) {
                ++lines;
            }
            return lines >= count;
        }));
    }

    fw::testing::MainLoop loop_;
    std::shared_ptr<app_testing::FakeAppEngineManager> engine_;
    // Atomic because the count is raised wherever the command is being sent and read in TearDown.
    std::atomic<int> lockedDuringCommand_{0};
};

// Leading white space and a sign directly before the digits are accepted, and what follows the
// digits is ignored: "\t\n 12abc" gives 12, while "- 1" gives nothing. The range is judged by
// value and not by length, so forty zeros and a 3 give 3, but 2147483648, one above the largest
// int32_t, gives no code. A byte that is not valid UTF-8 spoils the whole answer, even after a
// leading 0.
TEST(PcAnswerTest, OnlyALeadingIntegerIsACodeAndOnlyZeroSucceeds)
{
    const std::pair<std::string, std::optional<int32_t>> cases[] = {
        {"", std::nullopt},
        {"abc", std::nullopt},
        {" 7 x", 7},
        {"-1", -1},
        {"0", 0},
        {"00", 0},
        {"+0\r\n", 0},
        {"\t\n 12abc", 12},
        {"0\xff", std::nullopt},
        {"- 1", std::nullopt},
        {"{\"ErrorCode\":0}", std::nullopt},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {std::string(40, '0') + "3", 3},
    };
    for (const auto& [data, code] : cases) {
        EXPECT_EQ(pcAnswerCode(data), code) << data;
    }
}

// An empty, wordy or garbled answer used to read as the code 0 and so as a
// success: now the album stays as it was unless the PC said 0.
TEST_F(VirtualAlbumsTest, ARenameCountsOnlyAnAnswerOfZeroAsDone)
{
    struct Case {
        const char* name;
        RemoteAnswer answer;
        bool renamed;
    };
    const std::vector<Case> cases = {
        {"empty", answering(""), false},          {"words", answering("abc"), false},
        {"seven", answering(" 7 x"), false},      {"minus one", answering("-1"), false},
        {"zero", answering("0"), true},           {"zeros", answering("00"), true},
        {"bad UTF-8", answering("0\xff"), false}, {"call false", callFailing(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A rename that succeeds leaves two rows behind, so each case starts again from the single
        // album "old".
        exec("DELETE FROM VQLPHOTOALBUM");
        insertAlbum("old", "Trip");
        answerWith(std::make_pair(std::string("rename_virtual_album"), c.answer));
        EXPECT_EQ(catalogue()->renameVirtualAlbum("old", "Holiday"), c.renamed);
        // A rename that counts marks the old row deleted and adds a live one, so the live names
        // read "Holiday;". Otherwise the old row must still be live as "Trip;".
        EXPECT_EQ(joined("SELECT ALBUM_NAME FROM VQLPHOTOALBUM WHERE IS_DELETED=0"), c.renamed ? "Holiday;" : "Trip;");
        EXPECT_EQ(deletedAlbums(), c.renamed ? "old;" : "");
    }
}

TEST_F(VirtualAlbumsTest, CreateSendsAQuotedNameAndRecordsTheAlbumAsWaiting)
{
    std::optional<std::string> id;
    auto posted = completions([&] {
        id = catalogue()->createNewVirtualAlbum("My Album");
        // ASSERT_TRUE returns from the lambda only, so the checks after it still run when no id
        // came back.
        ASSERT_TRUE(id);
        // The id goes into the command line without quotes, so its form matters: 32 lower-case hex
        // digits hold no blank and no dash.
        EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{32}"))) << *id;
        EXPECT_EQ(sent(), std::vector<std::string>{"--command create_virtual_album --folder_name \"My Album\" "
                                                   "--destination " +
                                                   *id + " --mediatype Photo"});
        // The new id fills both id columns, and IS_WAITUPDATE is 1 until something later clears
        // it.
        EXPECT_EQ(rows("SELECT COLLECTION_ID_REF, ALBUM_OBJECT_ID, ALBUM_NAME, IS_DELETED, IS_WAITUPDATE "
                       "FROM VQLPHOTOALBUM"),
                  (std::vector<Row>{{*id, *id, std::string("My Album"), std::string("0"), std::string("1")}}));
    });
    EXPECT_EQ(posted, std::vector<int64_t>{1});
    // Create moves the stamp on from 1000; a rename leaves it alone.
    EXPECT_GT(stamp(VQLSyncFeatureMetadata), 1000);
    const auto call = engine_->calls("executeRemoteProcessInDevice").at(0);
    EXPECT_EQ(call.arguments.at(0).longLongValue(), 4711);
    EXPECT_EQ(call.arguments.at(1).stringValue(), "Merivane.exe");
    EXPECT_EQ(call.arguments.at(2).stringValue(), "photo");
    EXPECT_EQ(call.arguments.at(3).stringValue(), "0");
    // A new id for every album.
    auto second = catalogue()->createNewVirtualAlbum("My Album");
    EXPECT_TRUE(second);
    EXPECT_NE(second, id);
    // One report for each of the two creates; waiting keeps them from running on after the fixture
    // is gone.
    waitForReports(2);
}

// A name that could change the PC's command line, or that the PC cannot
// hold, never leaves the phone: no command, no report, no row.
TEST_F(VirtualAlbumsTest, ANameUnfitForTheCommandLineIsRefusedBeforeAnything)
{
    // The limit is 255 characters, so 256 is the shortest that is too long. The length 3 is given
    // for "a\0b" because a plain literal would end at the zero byte and test only "a". The last
    // three are not valid UTF-8: stray bytes, a lead byte without its continuation, and an encoded
    // surrogate.
    const std::string refused[] = {
        "a--b",          "a\"b",        "",         std::string(256, 'x'),   "x\ny", "a\tb", std::string("a\0b", 3),
        "--folder_name", "bad\xff\xfe", "cut \xc3", "\xed\xa0\x80 surrogate"};
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(catalogue()->createNewVirtualAlbum(name), std::nullopt);
        EXPECT_FALSE(catalogue()->renameVirtualAlbum("old", name));
    }
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(column("SELECT COLLECTION_ID_REF FROM VQLPHOTOALBUM").empty());
    // The longest name that fits goes; its report is then the only one.
    EXPECT_TRUE(catalogue()->createNewVirtualAlbum(std::string(255, 'x')));
    waitForReports(1);
    // The wait above is content with one or more reports, so the exact size is what shows that the
    // refused names reported nothing.
    ASSERT_EQ(facade_->sentEvents().size(), 1u);
    EXPECT_EQ(facade_->sentEvents()[0].action, "album_create");
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(VirtualAlbumsTest, ACreateThePcRefusesLeavesTheCatalogueAlone)
{
    // Any code but 0 is a refusal: the command was sent, yet no row is written and nothing is
    // posted.
    answerWith(std::make_pair(std::string("create_virtual_album"), answering("3")));
    auto posted = completions([&] { EXPECT_EQ(catalogue()->createNewVirtualAlbum("Trip"), std::nullopt); });
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(column("SELECT COLLECTION_ID_REF FROM VQLPHOTOALBUM").empty());
    // Without a media server there is nobody to send to. The PC would answer "0" again, so this
    // second failure can only come from the missing server, and the count of sent commands stays
    // at 1.
    facade_->setMediaServer(nullptr);
    answerWith({});
    EXPECT_EQ(catalogue()->createNewVirtualAlbum("Trip"), std::nullopt);
    EXPECT_EQ(sent().size(), 1u);
    // Both failed creates report, including the one that sent nothing. A name refused up front
    // does not.
    waitForReports(2);
}

// Photos go one command at a time in list order, and the first that fails ends the run. Those
// before it are still recorded as waiting, because the PC already has them: with p2 answering 5,
// two commands are sent, p3 is never tried and only p1 gets a row.
TEST_F(VirtualAlbumsTest, AddingStopsAtTheFirstFailureAndRecordsWhatWasAdded)
{
    struct Case {
        const char* name;
        std::vector<std::string> objectIds;
        std::string collectionId;
        std::optional<std::pair<std::string, RemoteAnswer>> failing;
        // Includes the command that failed, but not an id refused before sending: "-rf" after p1
        // gives 1, where a failing p2 gives 2.
        size_t sentCount;
        std::string relations;
        bool result;
    };
    const std::vector<Case> cases = {
        {"all", {"p1", "p2", "p3"}, "c1", std::nullopt, 3, "p1>c1:1;p2>c1:1;p3>c1:1;", true},
        {"second call false",
         {"p1", "p2", "p3"},
         "c1",
         std::make_pair(std::string("p2"), callFailing()),
         2,
         "p1>c1:1;",
         false},
        {"second answering 5",
         {"p1", "p2", "p3"},
         "c1",
         std::make_pair(std::string("p2"), answering("5")),
         2,
         "p1>c1:1;",
         false},
        {"an id like an option", {"p1", "-rf", "p3"}, "c1", std::nullopt, 1, "p1>c1:1;", false},
        {"an id with a blank", {"p1", "a b"}, "c1", std::nullopt, 1, "p1>c1:1;", false},
        {"an album id with a double dash", {"p1"}, "c--1", std::nullopt, 0, "", false},
        {"none", {}, "c1", std::nullopt, 0, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM VQLPHOTOALBUM_RELATION");
        // Forgets the lines of the previous case, so sent()[0] below belongs to this one.
        engine_->clear();
        answerWith(c.failing);
        EXPECT_EQ(catalogue()->addPhotos(photos(c.objectIds), c.collectionId), c.result);
        // Must stop the test on a mismatch, since the next check indexes into the list.
        ASSERT_EQ(sent().size(), c.sentCount);
        if (c.sentCount > 0) {
            EXPECT_EQ(sent()[0], "--command add_to_old_virtual_album --objectid p1 --destination " + c.collectionId +
                                     " --mediatype Photo");
        }
        EXPECT_EQ(relations(), c.relations);
    }
}

// One failed album of three used to leave the answer to the last one, so
// the Albums tab told the user that all three were deleted.
TEST_F(VirtualAlbumsTest, DeleteAndRemoveSucceedOnlyWhenEveryItemDidAndCountWhatWasDone)
{
    struct Case {
        const char* name;
        std::optional<std::pair<std::string, RemoteAnswer>> failing;
        size_t sentCount;
        std::string deletedAlbums; // and, with the photos of the same names, the relations left
        bool result;
        int32_t done;
    };
    // The kind of failure decides whether the run goes on. A failed or timed-out call skips that
    // item and tries the next, so 3 commands are sent and a and c are done. An answer other than 0
    // ends the run, so 2 are sent and only a is done. The result is false in both.
    const std::vector<Case> cases = {
        {"all", std::nullopt, 3, "a;b;c;", true, 3},
        {"second call false", std::make_pair(std::string(" b "), callFailing()), 3, "a;c;", false, 2},
        {"second timing out", std::make_pair(std::string(" b "), timingOut()), 3, "a;c;", false, 2},
        {"second answering 5", std::make_pair(std::string(" b "), answering("5")), 2, "a;", false, 1},
        {"second answering nothing", std::make_pair(std::string(" b "), answering("")), 2, "a;", false, 1},
    };
    zaz::faults::ManualClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM VQLPHOTOALBUM");
        exec("DELETE FROM VQLPHOTOALBUM_RELATION");
        for (const char* id : {"a", "b", "c"}) {
            insertAlbum(id, id);
            // The photos bear the same names as the albums, so one expected list serves the delete
            // and the remove.
            relate(id, "c1");
        }
        engine_->clear();
        answerWith(c.failing);
        // No run gives -1, so a count that was never written shows up.
        int32_t done = -1;
        auto posted = completions([&] {
            EXPECT_EQ(catalogue()->deleteVirtualAlbum(albums({"a", "b", "c"}), &done), c.result);
        });
        EXPECT_EQ(sent().size(), c.sentCount);
        EXPECT_EQ(deletedAlbums(), c.deletedAlbums);
        EXPECT_EQ(done, c.done);
        // One completion for the whole list, also when part of it failed.
        EXPECT_EQ(posted, std::vector<int64_t>{1});

        // Works out the relations that should remain from the albums that were deleted: with
        // "a;c;" done, only "b>c1:0;" is left.
        std::string left;
        for (const char* id : {"a", "b", "c"}) {
            if (c.deletedAlbums.find(std::string(id) + ";") == std::string::npos) {
                left += std::string(id) + ">c1:0;";
            }
        }
        // Only the recorded lines go. The answerer set above stays in force, so the remove meets
        // the same failure as the delete did.
        engine_->clear();
        done = -1;
        posted = completions([&] {
            EXPECT_EQ(catalogue()->removePhoto(photos({"a", "b", "c"}), "c1", &done), c.result);
        });
        ASSERT_EQ(sent().size(), c.sentCount);
        EXPECT_EQ(sent()[0], "--command delete_from_virtual_album --objectid a --destination c1 --mediatype Photo");
        EXPECT_EQ(relations(), left);
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(posted, std::vector<int64_t>{1});
    }
    // The remove writer does not stamp; the delete writer did.
    const double stamped = stamp(VQLSyncFeatureMetadata);
    EXPECT_GT(stamped, 1000);
    relate("x", "c1");
    // The count is optional: a null pointer is accepted.
    EXPECT_TRUE(catalogue()->removePhoto(photos({"x"}), "c1", nullptr));
    EXPECT_EQ(stamp(VQLSyncFeatureMetadata), stamped);
}

// An empty list is a failure, not a success with nothing to do, and the count is still written as
// 0.
TEST_F(VirtualAlbumsTest, UnsendableOrEmptyListsFailWithNothingDone)
{
    int32_t done = -1;
    EXPECT_FALSE(catalogue()->deleteVirtualAlbum({}, &done));
    EXPECT_EQ(done, 0);
    done = -1;
    EXPECT_FALSE(catalogue()->removePhoto({}, "c1", &done));
    EXPECT_EQ(done, 0);
    insertAlbum("a", "A");
    insertAlbum("b", "B");
    auto list = albums({"a--b", "-a", "a"});
    // The list is now "a--b", null, "-a", "a". The first three cannot be sent and are passed over,
    // "a" is still deleted, and the result is false because not every item was done. Adding photos
    // differs: there an unfit id ends the run.
    list.insert(list.begin() + 1, nullptr);
    EXPECT_FALSE(catalogue()->deleteVirtualAlbum(list, &done));
    EXPECT_EQ(done, 1);
    EXPECT_EQ(sent(), std::vector<std::string>{"--command delete_virtual_album --destination a --mediatype Photo"});
    EXPECT_EQ(deletedAlbums(), "a;");
    // An album id with a blank spoils each command of the list, so nothing is sent and the total
    // stays at the 1 from the delete.
    EXPECT_FALSE(catalogue()->removePhoto(photos({"p1"}), "c 1", &done));
    EXPECT_EQ(done, 0);
    EXPECT_EQ(sent().size(), 1u);
}

// The PC is given the old id as source and a fresh id as destination. The catalogue mirrors this
// with a second album row and a copy of the relations, rather than by changing the name in place.
TEST_F(VirtualAlbumsTest, ARenameGivesANewWaitingAlbumBesideTheOldOne)
{
    insertAlbum("old", "Trip");
    relate("p1", "old");
    relate("p2", "old");
    auto posted = completions([&] { EXPECT_TRUE(catalogue()->renameVirtualAlbum("old", "Summer Holiday")); });
    EXPECT_EQ(posted, std::vector<int64_t>{1});
    EXPECT_EQ(stamp(VQLSyncFeatureMetadata), 1000);
    const auto fresh = column("SELECT COLLECTION_ID_REF FROM VQLPHOTOALBUM WHERE IS_DELETED=0");
    ASSERT_EQ(fresh.size(), 1u);
    const std::string id = fresh[0].value_or("");
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
    EXPECT_EQ(sent(), std::vector<std::string>{"--command rename_virtual_album --source old --destination " + id +
                                               " --rename \"Summer Holiday\" --mediatype Photo"});
    // Sorting by IS_DELETED downwards puts the old row first. Its name is untouched, and its
    // object id is null because insertAlbum left it so.
    EXPECT_EQ(
        rows("SELECT COLLECTION_ID_REF, ALBUM_OBJECT_ID, ALBUM_NAME, IS_DELETED, IS_WAITUPDATE "
             "FROM VQLPHOTOALBUM ORDER BY IS_DELETED DESC"),
        (std::vector<Row>{{std::string("old"), std::nullopt, std::string("Trip"), std::string("1"), std::string("0")},
                          {id, id, std::string("Summer Holiday"), std::string("0"), std::string("1")}}));
    // The old relations stay as they were, and the copies under the new id follow them, marked as
    // waiting.
    EXPECT_EQ(relations(), "p1>old:0;p2>old:0;p1>" + id + ":1;p2>" + id + ":1;");
    EXPECT_TRUE(logged("albumID = old, newName = Summer Holiday, new album id = " + id));
}

// A sign-out that resets the catalogue while the PC works on an album
// command: its answer is the previous account's, and writes nothing into
// the next one's catalogue. A command sent after the reset writes as usual.
TEST_F(VirtualAlbumsTest, AnAnswerAfterTheSignOutsResetWritesNothing)
{
    struct Case {
        const char* name;
        std::function<void(VQLCloudPhotoManager2&)> command;
    };
    const Case cases[] = {
        {"create", [](VQLCloudPhotoManager2& c) { EXPECT_TRUE(c.createNewVirtualAlbum("A secret trip")); }},
        {"rename", [](VQLCloudPhotoManager2& c) { EXPECT_TRUE(c.renameVirtualAlbum("old", "A secret trip")); }},
        {"add", [](VQLCloudPhotoManager2& c) { EXPECT_TRUE(c.addPhotos(photos({"p1"}), "old")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows are put in before each command, so the empty tables afterwards show that the reset
        // ran and that the late answer added nothing.
        insertAlbum("old", "Trip");
        relate("p2", "old");
        // Resetting inside the answerer places the reset between the sending of the command and
        // its answer, which is the moment under test.
        engine_->setRemoteProcessAnswerer([this](const std::string&) {
            catalogue()->resetAllData();
            return answering("0");
        });
        // The call still reports success, as the PC did the work; only the write to the catalogue
        // is dropped.
        c.command(*catalogue());
        EXPECT_EQ(joined("SELECT COLLECTION_ID_REF FROM VQLPHOTOALBUM"), "");
        EXPECT_EQ(relations(), "");
        EXPECT_TRUE(logged("the catalogue was reset since the command was sent: nothing written"));
    }
    answerWith({});
    // Album "new" has no row in the catalogue, and the relation is recorded all the same.
    EXPECT_TRUE(catalogue()->addPhotos(photos({"p1"}), "new"));
    EXPECT_EQ(relations(), "p1>new:1;");
    waitForReports(1);
}

// The PC has the photos whatever the rows: a failed insert rolls the whole
// write back, and the screens are told to load again all the same.
TEST_F(VirtualAlbumsTest, AFailingRelationInsertRollsTheAddBackYetPosts)
{
    // p1 is inserted before the trigger refuses p2, so an empty table afterwards shows that the
    // rows share one transaction.
    exec("CREATE TRIGGER refuse_p2 BEFORE INSERT ON VQLPHOTOALBUM_RELATION WHEN NEW.OBJECT_ID='p2' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto posted = completions([&] { EXPECT_TRUE(catalogue()->addPhotos(photos({"p1", "p2", "p3"}), "c1")); });
    EXPECT_EQ(sent().size(), 3u);
    EXPECT_EQ(relations(), "");
    EXPECT_EQ(posted, std::vector<int64_t>{1});
    // The stamp moves too, although no relation was kept.
    EXPECT_GT(stamp(VQLSyncFeatureMetadata), 1000);
    EXPECT_TRUE(logged("DB Error"));

    // A failed create write still answers the id the PC made; nothing posted.
    exec("CREATE TRIGGER refuse_albums BEFORE INSERT ON VQLPHOTOALBUM BEGIN SELECT RAISE(ABORT, 'refused'); END");
    posted = completions([&] { EXPECT_TRUE(catalogue()->createNewVirtualAlbum("Trip")); });
    EXPECT_TRUE(posted.empty());
    waitForReports(1);
}

} // namespace
} // namespace virtual_albums_test
