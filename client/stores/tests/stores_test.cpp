/*
 * Runs the document store against real SQLite files in a temporary app folder and checks what
 * callers and the disk see afterwards. The fixture lays out the bundle holding the object model,
 * and a test then makes a manager, which opens its file at the first request rather than when it
 * is made. Results are mostly reduced to lists of entry names, so one comparison covers content,
 * count and order. The later tests put damage, write faults or sudden process ends in the way, and
 * expect either a replaced store or a failure that a later call can recover from.
 */
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "fw_testing.h"
#include "fw_thread.h"
#include "vq_file_path_manager.h"
#include "vq_n_database_manager.h"
#include "faults.h"
#include "sqlite_faults.h"

namespace stores_test {
namespace {

using fw::coredata::ManagedObject;
using fw::coredata::ManagedObjectContextPtr;
using fw::coredata::ManagedObjectPtr;

// The file name is derived from the entry name: document("b") carries "b.txt". The version stays
// unset, which the update test relies on, since an update without one must leave stored versions
// alone.
VQDocument document(const std::string& entryName, int64_t fileType = 1)
{
    VQDocument d;
    d.setEntryName(entryName);
    d.setFileName(entryName + ".txt");
    d.setFileType(fileType);
    return d;
}

// Runs block on a thread of its own and waits until that thread has ended
// (its exit announced).
void onThread(const std::function<void()>& block)
{
    // The join matters for the context tests: threadExit() drops the thread's entry from the
    // context table, and callers look at the result right after this returns. A failed start ends
    // just this helper, not the calling test.
    auto thread = std::make_shared<fw::Thread>(block, "store user");
    ASSERT_TRUE(thread->start());
    thread->join();
}

std::vector<std::string> entryNames(const std::vector<VQDocument>& documents)
{
    std::vector<std::string> names;
    for (const VQDocument& d : documents) {
        names.push_back(d.entryName());
    }
    return names;
}

// Tells the two result forms apart: a VQDocument gives "c", a managed object gives "raw:c". An
// element that is neither is skipped, so it shows up as a list that is too short.
std::vector<std::string> entryNames(const fw::Array& list)
{
    std::vector<std::string> names;
    for (const fw::Value& v : list) {
        if (auto d = v.asObject<VQDocument>()) {
            names.push_back(d->entryName());
        } else if (auto core = v.asObject<ManagedObject>()) {
            names.push_back("raw:" + core->valueForKey("entryName").asString().value_or(""));
        }
    }
    return names;
}

// The test thread is adopted as the main one, so managedObjectContext() called from a test body
// gives the main context, while blocks passed to onThread() get a context of their own.
class StoresTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zaz::faults::InstallSqliteFaultVfs();
        fw::MainThread::adopt();
        VQFilePathManager::resetForTesting();
        // managedObjectModel() asks the main bundle first and falls back to YUBBundle::bundle(),
        // so the model goes into the nested bundle folder. The folder must exist before the copy,
        // and copy_file throws if the target is already there, which a fresh root per test avoids.
        std::filesystem::create_directories(root_.bundlePath() + "/YubSdk.bundle");
        std::filesystem::copy_file(YUB_SDK_BUNDLE_DIR "/VQDocument.momd",
                                   root_.bundlePath() + "/YubSdk.bundle/VQDocument.momd");
    }
    void TearDown() override { VQFilePathManager::resetForTesting(); }

    // The name selects both the model resource and the store file, VQDocument.sqlite in the caches
    // directory. A second call within one test therefore works on the same file, which is how
    // tests reopen a store after damaging it.
    std::unique_ptr<VQNDatabaseManager> open()
    {
        auto store = std::make_unique<VQNDatabaseManager>();
        store->initWithDatabaseName("VQDocument");
        return store;
    }

    // Built with the fixture, so its folders exist before SetUp() fills them, and destroyed after
    // TearDown().
    fw::testing::TempAppRoot root_;
};

TEST_F(StoresTest, ARecordReadsBackWithEveryField)
{
    VQDocument d;
    d.setCreateDisplayTime("2026-12-01");
    d.setCreateTime(1700000000);
    d.setDatasetId("42");
    d.setDatasetName("Docs");
    d.setDeleteDisplayTime("never");
    d.setDeleteTime(-1);
    // 18446744073709551615 does not fit a signed 64-bit column value, so this shows that the upper
    // half of the unsigned range survives storage.
    d.setDeviceId(std::numeric_limits<uint64_t>::max());
    d.setDeviceName("pc");
    d.setEntryName("/a/b.doc");
    d.setEntryType("file");
    d.setFileName("b.doc");
    // The ordinary parameter sits between the two session ones and a fragment follows, so dropping
    // the session ones must also mend the separators: what is left is "?x=1#top".
    d.setFileRemoteUrl(fw::URL::fromString("https://h/rf/b.doc?serviceTicket=s3cr3t&x=1&sessionHandle=77#top"));
    d.setFileType(2);
    d.setMimeType("application/msword");
    d.setModifyDisplayTime("today");
    d.setModifyTime(1700000100);
    d.setObjectId("obj");
    d.setRecordId("rec");
    d.setRecordLocation("loc");
    d.setSize(int64_t(1) << 40);
    // An odd number above 2^53 (9007199254740992), where a double holds even integers only. A trip
    // through floating point would change it.
    d.setCompId(9007199254741003);
    d.setNumOfRevisions(3);
    d.setRevision(4);
    d.setUpdateDevice(5);
    d.setIsConflict(1);
    d.setVersion(6);
    // Sets just the three fields document() fills, so the last checks can tell an absent value
    // from a stored one: no URL and no version come back, and isConflict reads 0.
    VQDocument plain = document("/plain");

    auto store = open();
    ASSERT_TRUE(store->addDocument(d));
    ASSERT_TRUE(store->addDocument(plain));
    fw::ErrorPtr error;
    std::vector<VQDocument> all = store->getVQDocuments(&error);
    EXPECT_EQ(error, nullptr);
    ASSERT_EQ(entryNames(all), (std::vector<std::string>{"/a/b.doc", "/plain"}));
    const VQDocument& r = all[0];
    EXPECT_EQ(r.createDisplayTime(), "2026-12-01");
    EXPECT_EQ(r.createTime(), 1700000000);
    EXPECT_EQ(r.datasetId(), "42");
    EXPECT_EQ(r.datasetName(), "Docs");
    EXPECT_EQ(r.deleteDisplayTime(), "never");
    EXPECT_EQ(r.deleteTime(), -1);
    EXPECT_EQ(r.deviceId(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(r.deviceName(), "pc");
    EXPECT_EQ(r.entryType(), "file");
    EXPECT_EQ(r.fileName(), "b.doc");
    ASSERT_TRUE(r.fileRemoteUrl());
    // The session parameters are never stored.
    EXPECT_EQ(r.fileRemoteUrl()->absoluteString(), "https://h/rf/b.doc?x=1#top");
    EXPECT_EQ(r.fileType(), 2);
    EXPECT_EQ(r.mimeType(), "application/msword");
    EXPECT_EQ(r.modifyDisplayTime(), "today");
    EXPECT_EQ(r.modifyTime(), 1700000100);
    EXPECT_EQ(r.objectId(), "obj");
    EXPECT_EQ(r.recordId(), "rec");
    EXPECT_EQ(r.recordLocation(), "loc");
    EXPECT_EQ(r.size(), int64_t(1) << 40);
    EXPECT_FALSE(r.thumbRemoteUrl());
    EXPECT_EQ(r.compId(), 9007199254741003);
    EXPECT_EQ(r.numOfRevisions(), 3);
    EXPECT_EQ(r.revision(), 4);
    EXPECT_EQ(r.updateDevice(), 5);
    EXPECT_EQ(r.isConflict(), 1);
    EXPECT_EQ(r.version(), 6);
    EXPECT_EQ(all[1].isConflict(), 0);
    EXPECT_FALSE(all[1].fileRemoteUrl());
    EXPECT_FALSE(all[1].version());
}

// Parameter names match whole and without regard to case, and values are not looked at:
// "keep=serviceTicket" stays, and so does "serviceTicketX". A bare name without "=" is removed
// too. In "a=1&&serviceTicket&b=2" the empty piece goes with the parameter, leaving "a=1&b=2", and
// the "?" goes when nothing remains.
TEST_F(StoresTest, SessionParametersAreLeftOutOfStoredUrls)
{
    struct Case {
        const char* url;
        const char* stored;
    } cases[] = {
        {"https://h/p?serviceTicket=a&sessionHandle=b", "https://h/p"},
        {"https://h/p?SESSIONHANDLE=b&keep=serviceTicket", "https://h/p?keep=serviceTicket"},
        {"https://h/p?a=1&&serviceTicket&b=2", "https://h/p?a=1&b=2"},
        {"https://h/p?serviceTicketX=1", "https://h/p?serviceTicketX=1"},
        {"https://h/p", "https://h/p"},
    };
    for (const Case& c : cases) {
        auto url = fw::URL::fromString(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(VQNDatabaseManager::storedUrlText(*url), c.stored) << c.url;
    }
}

TEST_F(StoresTest, QueriesFilterAndSortAsAsked)
{
    auto store = open();
    // Added as b, a, c, an order that neither direction of a sort by name yields, so an unsorted
    // result cannot pass for a sorted one.
    VQDocument b = document("b", 1), a = document("a", 2), c = document("c", 1);
    b.setFileRemoteUrl(fw::URL::fromString("https://h/1"));
    a.setFileRemoteUrl(fw::URL::fromString("https://h/2"));
    c.setFileRemoteUrl(fw::URL::fromString("https://h/3"));
    ASSERT_TRUE(store->addDocuments({b, a, c}));
    ASSERT_TRUE(store->addDocuments({}));

    using Names = std::vector<std::string>;
    EXPECT_EQ(entryNames(store->getDocumentsWithType(VQNDatabaseManager::kAllTypes, 9, 0, false)),
              (Names{"a", "b", "c"}));
    EXPECT_EQ(entryNames(store->getDocumentsWithType(1, 9, 0, false)), (Names{"b", "c"}));
    // The type query reads its flag the other way round.
    EXPECT_EQ(entryNames(store->getDocumentsWithType(1, 9, 1, false)), (Names{"c", "b"}));
    EXPECT_EQ(entryNames(store->getVQDocumentsSortByColumn(9, true, false)), (Names{"a", "b", "c"}));
    // The last argument asks for the stored managed objects instead of VQDocument values, hence
    // the "raw:" prefix.
    EXPECT_EQ(entryNames(store->getVQDocumentsSortByColumn(9, false, true)), (Names{"raw:c", "raw:b", "raw:a"}));
    // Column numbers that cannot be sorted by do not fail the query. The expected b, a, c is the
    // order of insertion and also that of the URLs set above, 1, 2, 3.
    for (int column : {1, -1, 27}) {
        EXPECT_EQ(entryNames(store->getVQDocumentsSortByColumn(column, true, false)), (Names{"b", "a", "c"})) << column;
    }
    // A caller's filter is a built condition, never text.
    auto filter = fw::coredata::Predicate::beginsWith("entryName", "' OR 1=1 --");
    // The quote and the OR are compared as plain characters, and no entry name begins with them.
    // Spliced into the query text, the condition would match all three rows.
    EXPECT_TRUE(store->getVQDocuments(filter, 9, true).empty());
    EXPECT_EQ(entryNames(store->getVQDocuments(fw::coredata::Predicate::notEqual("entryName", "b"), 9, false)),
              (Names{"c", "a"}));
}

TEST_F(StoresTest, UpdatesAndRemovalsFindRecordsByEntryName)
{
    auto store = open();
    VQDocument first = document("same"), second = document("same"), other = document("other");
    // The versions 1 and 2 are what tells the two records of the same name apart later on.
    first.setVersion(1);
    first.setMimeType("kept/type");
    second.setVersion(2);
    ASSERT_TRUE(store->addDocuments({first, second, other}));

    // An update that finds no record reports false, whereas the removal of an absent name further
    // down counts as success.
    EXPECT_FALSE(store->updateDocument(document("absent")));
    VQDocument change = document("same");
    change.setFileName("renamed");
    change.setMimeType("ignored/type");
    ASSERT_TRUE(store->updateDocument(change)); // no version: the stored ones stay
    auto same = store->getVQDocuments(fw::coredata::Predicate::equal("entryName", "same"), 10, true);
    ASSERT_EQ(same.size(), 2u);
    // A set, because the order of the two twins is not at issue. Had the update wiped the
    // versions, value_or(-1) would leave {-1} here instead of {1, 2}.
    std::set<int64_t> versions;
    for (const VQDocument& d : same) {
        EXPECT_EQ(d.fileName(), "renamed");
        versions.insert(d.version().value_or(-1));
    }
    EXPECT_EQ(versions, (std::set<int64_t>{1, 2}));

    EXPECT_TRUE(store->removeVQDocumentWithEntryName("absent"));
    // Removal takes one record per call, while the update above changed both twins.
    ASSERT_TRUE(store->removeVQDocumentWithEntryName("same"));
    same = store->getVQDocuments(fw::coredata::Predicate::equal("entryName", "same"), 9, true);
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(same[0].version(), 2); // the first stored went
    ASSERT_TRUE(store->removeAllObjects());
    EXPECT_TRUE(store->getVQDocuments().empty());
    EXPECT_TRUE(store->removeAllObjects());
}

TEST_F(StoresTest, WritesReportAFailedCommit)
{
    auto store = open();
    ASSERT_TRUE(store->addDocument(document("x")));
    zaz::faults::Faults faults;
    // Armed after the first commit, so the store is already open and "x" is in it. What fails
    // below is the saving, not the opening or the search.
    faults.FailNth("fsync", 1, ENOSPC, 1000);
    EXPECT_FALSE(store->addDocument(document("y")));
    VQDocument change = document("x");
    change.setFileName("changed");
    EXPECT_FALSE(store->updateDocument(change));
    // Removing a name that is not there would return true, so false here can come only from the
    // failed save.
    EXPECT_FALSE(store->removeVQDocumentWithEntryName("x"));
    EXPECT_FALSE(store->removeAllObjects());
    fw::ErrorPtr error;
    EXPECT_FALSE(store->commit(&error));
    EXPECT_NE(error, nullptr);
}

TEST_F(StoresTest, EachThreadHasItsOwnContextUntilItEnds)
{
    auto store = open();
    ManagedObjectContextPtr main = store->managedObjectContext();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(store->managedObjectContext(), main);

    // Weak, so that the test does not keep the context alive itself. Once the block's own pointer
    // is gone, the manager's table holds the last reference, and threadExit() must have erased it
    // for expired() to be true.
    std::weak_ptr<fw::coredata::ManagedObjectContext> firstThreads;
    ManagedObjectContextPtr secondThreads;
    onThread([&] {
        ManagedObjectContextPtr mine = store->managedObjectContext();
        EXPECT_EQ(store->managedObjectContext(), mine);
        EXPECT_NE(mine, main);
        firstThreads = mine;
    });
    // Released with its thread.
    EXPECT_TRUE(firstThreads.expired());
    onThread([&] { secondThreads = store->managedObjectContext(); });
    EXPECT_NE(secondThreads, nullptr);
    EXPECT_NE(secondThreads, main);
}

TEST_F(StoresTest, ABackgroundCommitReachesTheMainContextBeforeItReturns)
{
    auto store = open();
    // Before any main context exists: saved, nothing to merge into.
    onThread([&] { EXPECT_TRUE(store->addDocument(document("early"))); });

    ManagedObjectContextPtr main = store->managedObjectContext();
    auto early = main->executeFetchRequest({VQNDatabaseManager::kEntity, std::nullopt, {}, 0});
    ASSERT_TRUE(early && early->size() == 1);
    // Kept across the background writes and not fetched again. Its new value has to arrive through
    // contextDidSave(), which commit() registers for the length of a save off the main thread and
    // which merges into the main context.
    ManagedObjectPtr held = early->front();

    onThread([&] {
        VQDocument change = document("early");
        change.setFileName("from the background");
        EXPECT_TRUE(store->updateDocument(change));
        EXPECT_TRUE(store->addDocument(document("late")));
    });
    // The main context's own object carries the saved value.
    EXPECT_EQ(held->valueForKey("fileName").asString(), "from the background");
    EXPECT_EQ(entryNames(store->getVQDocuments()), (std::vector<std::string>{"early", "late"}));
}

TEST_F(StoresTest, ADamagedStoreIsMovedAsideWithItsJournalAndReplaced)
{
    const std::string path = VQFilePathManager::getCachesDirectory() + "/VQDocument.sqlite";
    {
        // Without a SQLite header the file is refused while opening, so the replacement happens
        // inside the first request and addDocument() still succeeds. The temporary streams close
        // at the end of their statements, so the bytes are on disk before the store looks.
        std::ofstream(path) << std::string(4096, 'x');
        std::ofstream(path + "-wal") << "old journal";
    }
    auto store = open();
    EXPECT_EQ(store->storePath(), path);
    EXPECT_TRUE(store->addDocument(document("new")));
    EXPECT_TRUE(store->storeWasRecreated());
    EXPECT_TRUE(std::filesystem::exists(path + ".broken"));
    // The old journal is not replayed into the new store.
    std::ifstream wal(path + "-wal");
    // Looks for the old text rather than for the file, since the new store may have a journal of
    // its own under this name. A missing file reads as an empty string and passes.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(wal), {}).find("old journal"), std::string::npos);
    EXPECT_EQ(entryNames(store->getVQDocuments()), std::vector<std::string>{"new"});
}

// Makes the root page of a table malformed, behind an intact header and
// schema: the store still opens, and every use of that table finds the damage.
void damageTable(const std::string& path, const std::string& table)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_master "
                                 "WHERE type = 'table' AND name = ?",
                                 -1, &st, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    const int64_t root = sqlite3_column_int64(st, 0);
    const int64_t pageSize = sqlite3_column_int64(st, 1);
    // The statement is finalized first because sqlite3_close() refuses while one is open, and the
    // connection is closed before the file is overwritten behind its back.
    sqlite3_finalize(st);
    sqlite3_close(db);
    // Page 1 holds the file header and the schema, and overwriting it would make the store fail at
    // opening instead.
    ASSERT_GT(root, 1);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // SQLite numbers pages from 1: root page 3 with 4096-byte pages starts at (3 - 1) * 4096 =
    // 8192. The fill byte 0xff is not a valid b-tree page type, so reading the page reports
    // corruption.
    file.seekp((root - 1) * pageSize);
    file << std::string(static_cast<size_t>(pageSize), '\xff');
    ASSERT_TRUE(file.good());
}

TEST_F(StoresTest, AStoreFoundDamagedAfterItOpenedIsReplacedAtItsNextUse)
{
    const std::string path = VQFilePathManager::getCachesDirectory() + "/VQDocument.sqlite";
    struct Case {
        const char* name;
        std::function<bool(VQNDatabaseManager&)> use; // true: it worked
    };
    const Case cases[] = {
        {"a fetch",
         [](VQNDatabaseManager& store) {
             fw::ErrorPtr error;
             const auto found = store.getVQDocuments(&error);
             // Judged by the error, as an empty list alone could also mean a store without rows.
             return error == nullptr;
         }},
        {"a removal of everything", [](VQNDatabaseManager& store) { return store.removeAllObjects(); }},
        {"an update", [](VQNDatabaseManager& store) { return store.updateDocument(document("doc7")); }},
        {"an insert", [](VQNDatabaseManager& store) { return store.addDocument(document("more")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path, so leftovers go first. A ".broken" file from the previous case
        // would otherwise satisfy the check further down.
        for (const char* name : {"", "-wal", "-shm", ".broken", ".broken-wal", ".broken-shm"}) {
            std::filesystem::remove(path + name);
        }
        {
            std::vector<VQDocument> documents;
            for (int i = 0; i < 300; ++i) {
                documents.push_back(document("doc" + std::to_string(i)));
            }
            // The inner scope destroys the writer and so closes its connection, which brings the
            // journal into the main file. Pages still in a journal would hide the damage done
            // next.
            auto writer = open();
            ASSERT_TRUE(writer->addDocuments(documents));
        }
        // Closed: every row is in the store file itself.
        ASSERT_FALSE(std::filesystem::exists(path + "-wal"));
        damageTable(path, "ZVQDOCUMENTENTITY");

        auto store = open();
        // The document "doc7" is among the 300 stored, so even the update fails because of the
        // damage and not for lack of a match. The failing call only marks the store through
        // noteStoreFailure(); files are moved when the next request passes through
        // persistentStoreCoordinator(), hence no recreation yet.
        EXPECT_FALSE(c.use(*store));
        EXPECT_FALSE(store->storeWasRecreated());
        // The next use starts from an empty store; the damaged file is kept
        // aside.
        EXPECT_TRUE(store->addDocument(document("new")));
        EXPECT_TRUE(store->storeWasRecreated());
        EXPECT_TRUE(std::filesystem::exists(path + ".broken"));
        EXPECT_EQ(entryNames(store->getVQDocuments()), std::vector<std::string>{"new"});
        EXPECT_TRUE(store->removeAllObjects());
    }
}

// Ended at each write point of a replacement: the next run opens a working
// store, and the damaged file is either still there to be moved or kept aside.
TEST_F(StoresTest, AReplacementCutShortLeavesAStoreThatOpens)
{
    const std::string path = VQFilePathManager::getCachesDirectory() + "/VQDocument.sqlite";
    auto prepare = [&] {
        for (const char* name : {"", "-wal", "-shm", ".broken", ".broken-wal", ".broken-shm"}) {
            ::unlink((path + name).c_str());
        }
        std::ofstream(path) << std::string(4096, 'x');
    };
    // The temporary manager lives until the end of the return expression, so closing the store is
    // part of the scenario as well.
    auto scenario = [&] { return open()->addDocument(document("new")); };
    prepare();
    // This counting run goes through the whole replacement and leaves a good store behind, which
    // is why prepare() runs again ahead of each cut.
    const int points = zaz::faults::CountPoints([&] { scenario(); });
    ASSERT_GT(points, 0);
    int crashes = 0;
    for (const auto& cut : zaz::faults::WritePointCuts(points, 12)) {
        SCOPED_TRACE(cut.Name());
        prepare();
        const int status = zaz::faults::RunInChild([&] {
            zaz::faults::Faults faults;
            faults.CrashAt(cut);
            // The child reports through its exit status: 2 when the insert worked, 3 when it
            // failed. Only 2 or the crash status is accepted, so a run that survives its cut must
            // also have succeeded.
            _exit(scenario() ? 2 : 3);
        });
        ASSERT_TRUE(status == zaz::faults::kCrashStatus || status == 2) << status;
        crashes += status == zaz::faults::kCrashStatus;
        auto store = open();
        ASSERT_TRUE(store->addDocument(document("after")));
        std::vector<std::string> names = entryNames(store->getVQDocuments());
        // Whether "new" is there depends on the cut falling before or after its commit, and both
        // are correct. The record "after" must be present either way.
        EXPECT_TRUE(names == std::vector<std::string>{"after"} || names == (std::vector<std::string>{"after", "new"}));
    }
    // Guards against a loop in which no cut took effect and the checks above proved nothing about
    // crashes.
    EXPECT_GT(crashes, 0);
}

TEST_F(StoresTest, AStoreThatCannotOpenForNowIsKeptAndTriedAgain)
{
    const std::string path = VQFilePathManager::getCachesDirectory() + "/VQDocument.sqlite";
    // Not a store file but nothing to throw away either: a folder in its place.
    ASSERT_TRUE(std::filesystem::create_directory(path));
    // The same manager serves the whole test: a failed opening leaves no coordinator cached, so
    // the request made once the folder is gone opens the file afresh. The error is not the
    // incompatible-store one, so nothing is moved aside.
    auto store = open();
    EXPECT_FALSE(store->addDocument(document("x")));
    fw::ErrorPtr error;
    EXPECT_TRUE(store->getVQDocuments(&error).empty());
    EXPECT_NE(error, nullptr);
    EXPECT_FALSE(store->storeWasRecreated());
    EXPECT_TRUE(std::filesystem::is_directory(path));

    std::filesystem::remove(path);
    EXPECT_TRUE(store->addDocument(document("x")));
}

TEST_F(StoresTest, WithoutAModelEveryRequestFails)
{
    auto store = std::make_unique<VQNDatabaseManager>();
    // The failed lookup is remembered, and without a model persistentStoreCoordinator() returns
    // before it tries to open a file. commit() then makes up an error of its own for the caller.
    store->initWithDatabaseName("NoSuchModel");
    EXPECT_EQ(store->managedObjectModel(), nullptr);
    EXPECT_EQ(store->managedObjectContext(), nullptr);
    EXPECT_FALSE(store->addDocument(document("x")));
    EXPECT_FALSE(store->updateDocument(document("x")));
    EXPECT_FALSE(store->removeAllObjects());
    fw::ErrorPtr error;
    EXPECT_TRUE(store->getDocumentsWithType(4, 9, 0, false, &error).empty());
    EXPECT_NE(error, nullptr);
    EXPECT_FALSE(store->commit());
}

TEST_F(StoresTest, TheDefaultManagerIsMadeOnce)
{
    // Sized up front so that each thread writes its own slot and needs no lock. The slots are read
    // after all joins.
    std::vector<VQNDatabaseManager*> seen(4);
    std::vector<std::shared_ptr<fw::Thread>> threads;
    for (size_t i = 0; i < seen.size(); i++) {
        threads.push_back(
            std::make_shared<fw::Thread>([&seen, i] { seen[i] = &VQNDatabaseManager::defaultManager(); }));
        ASSERT_TRUE(threads.back()->start());
    }
    for (auto& t : threads) {
        t->join();
    }
    for (VQNDatabaseManager* s : seen) {
        EXPECT_EQ(s, seen[0]);
    }
    EXPECT_EQ(seen[0]->databaseName(), "VQDocument");
}

} // namespace
} // namespace stores_test
