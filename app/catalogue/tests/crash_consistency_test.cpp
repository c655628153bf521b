/*
 * Cuts catalogue writers short at their writes and checks what is left on disk. A table of
 * scenarios gives each writer its old rows, the fake facade's answer where it needs one, and a
 * query whose result is compared with the expected old and new states. After a cut the in-process
 * state is dropped, the rows and the stamp are judged together, and the same writer runs again to
 * its end. A second test calls the refresh bodies directly after a stop and expects the tables
 * untouched.
 */
#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

#include "faults.h"
#include "merge_test_support.h"

namespace crash_consistency_test {
namespace {

using fw::Value;
using merge_test::Text;

// A shared item as the facade would list it; the scenarios recognise its row by compId alone, so
// share(2) shows up as "2;".
std::shared_ptr<VQPhotoSharingObject> share(uint64_t compId)
{
    auto item = std::make_shared<VQPhotoSharingObject>();
    item->compId = compId;
    item->metadata = R"({"FileName":"f.jpg","Date":"2014.03.15"})";
    item->recipients = std::vector<std::string>{"r"};
    return item;
}

class CrashConsistencyTest : public merge_test::MergeFixture {};

// A crash at any write of a refresh or a share change leaves the old rows
// or the new ones, and a stamp only for rows that were committed; the next
// run ends at the new rows with a stamp.
TEST_F(CrashConsistencyTest, EveryWriterLeavesOldOrNewRowsAndAnHonestStamp)
{
    // The strings before and after are in the form joined() gives, each value followed by a
    // semicolon. Neither is empty, so a table whose old rows were deleted without the new ones
    // arriving gives "" and matches neither.
    struct Scenario {
        const char* name;
        int32_t feature;
        std::function<void()> oldRows;
        std::function<void()> run;
        fw::db::Sql state;
        std::string before;
        std::string after;
    };
    const Scenario scenarios[] = {
        {"backup stream", VQLSyncFeatureMetadata,
         [this] {
             // The facade lists only s-new, so the refresh has to remove s-old and add s-new as
             // one change; a state holding both or none fails.
             exec("INSERT INTO VQLPHOTO (OBJECT_ID, COMP_ID, TYPE) VALUES ('s-old', 's-old', 2)");
             facade_->setVistrelPhotos(AppFacadePort::PhotoList{merge_test::vistrel("s-new")});
         },
         [this] { catalogue()->updateVistrelIndex(); }, "SELECT OBJECT_ID FROM VQLPHOTO", "s-old;", "s-new;"},
        {"shared with me", VQLSyncFeatureShareWithMe,
         [this] {
             exec("INSERT INTO VQLSHAREWITHME (COMP_ID) VALUES ('1')");
             facade_->setSharedWithMe(AppFacadePort::SharingList{share(2)});
         },
         [this] { catalogue()->updateShareWithMe(); }, "SELECT COMP_ID FROM VQLSHAREWITHME", "1;", "2;"},
        {"shared by me", VQLSyncFeatureShareByMe,
         [this] {
             exec("INSERT INTO VQLSHAREBYME (COMP_ID) VALUES ('1')");
             facade_->setSharedByMe(AppFacadePort::SharingList{share(2)});
         },
         [this] { catalogue()->updateShareByMe(); }, "SELECT COMP_ID FROM VQLSHAREBYME", "1;", "2;"},
        {"recipient removal", VQLSyncFeatureShareByMe,
         [this] { exec("INSERT INTO VQLSHAREBYME (COMP_ID, RECIPIENT_LIST, RECIPIENT_COUNT) VALUES ('9', 'a,b', 2)"); },
         [this] {
             // Removing "a" from "a,b" leaves a recipient, so the row is expected to stay with "b"
             // rather than go.
             auto photo = VQLPhoto::init();
             photo->setCompId(std::string("9"));
             catalogue()->deleteOrvoShareByMePhoto(photo, {"a"});
         },
         "SELECT RECIPIENT_LIST FROM VQLSHAREBYME", "a,b;", "b;"},
        // A row never counts a copy without its link, nor keeps the link of
        // a copy it no longer counts.
        {"dropped copy", VQLSyncFeatureMetadata,
         [this] {
             exec("INSERT INTO VQLPHOTO (OBJECT_ID, TYPE, DOWNLOAD_STATUS, LOCAL_URL) "
                  "VALUES ('kept', 1, 3, 'file:///dl/kept')");
         },
         [this] {
             auto photo = VQLPhoto::init();
             photo->setObjectID(std::string("kept"));
             catalogue()->removeCacheForPhotos({photo});
         },
         "SELECT DOWNLOAD_STATUS || ',' || LOCAL_URL FROM VQLPHOTO", "3,file:///dl/kept;", "0,;"},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        auto prepare = [&] {
            freshCatalogue();
            // Starting from 0 means a stamp found later was stored by the writer under test.
            catalogue()->setUpdateTime(0, s.feature);
            s.oldRows();
        };
        auto scenario = [&] {
            s.run();
            return true;
        };
        auto result = zaz::faults::CrashAtEachCut(prepare, scenario, [&](const zaz::faults::CrashPoint& cut) {
            SCOPED_TRACE(cut.Name());
            // Both are dropped so that the checks below do not read rows or stamps remembered from
            // before the cut.
            VQLCloudPhotoManager2::resetForTesting();
            fw::UserDefaults::resetForTesting();
            std::string state = joined(s.state);
            EXPECT_TRUE(state == s.before || state == s.after) << state;
            // Checked in one direction only. New rows with a stamp of 0 are allowed, as a cut may
            // fall between the commit and the stamp; old rows with a stamp are not, since they
            // would pass for refreshed.
            if (stamp(s.feature) != 0) {
                EXPECT_EQ(state, s.after) << "stamped rows that were never committed";
            }
            // The second run may start from either state, so it must also work when the change is
            // already in: removing "a" from "b" still has to leave "b" and store a stamp.
            s.run();
            EXPECT_EQ(joined(s.state), s.after);
            EXPECT_GT(stamp(s.feature), 0);
        });
        // Without a single crash the checks above would never have run and the scenario would pass
        // for nothing.
        EXPECT_GT(result.crashes, 0);
        // The message is evaluated only when the expectation fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(result.failures.empty()) << result.failures.front();
    }
}

// Once the refreshes are stopping (sign-out), a body that has not yet begun
// its transaction writes nothing and stores no stamp.
TEST_F(CrashConsistencyTest, ABodyWritesNothingOnceRefreshesStop)
{
    // One cloud row, one stream row and one row in each share table give every body something of
    // its own kind to damage.
    exec("INSERT INTO VQLPHOTO (OBJECT_ID, COMP_ID, TYPE) VALUES ('cloud', 'c1', 1)");
    exec("INSERT INTO VQLPHOTO (OBJECT_ID, COMP_ID, TYPE) VALUES ('stream', 's1', 2)");
    exec("INSERT INTO VQLSHAREWITHME (COMP_ID) VALUES ('1')");
    exec("INSERT INTO VQLSHAREBYME (COMP_ID) VALUES ('1')");
    // The bodies below are called directly on this thread, not through a refresh request, so each
    // has to notice the stop by itself.
    catalogue()->stopRefreshes();
    const std::pair<const char*, void (VQLCloudPhotoManager2::*)()> bodies[] = {
        {"metadata", &VQLCloudPhotoManager2::updateMetadata},
        {"backup stream", &VQLCloudPhotoManager2::updateVistrelIndex},
        {"combined", &VQLCloudPhotoManager2::updateMetadataAndVistrel},
        {"shared with me", &VQLCloudPhotoManager2::updateShareWithMe},
        {"shared by me", &VQLCloudPhotoManager2::updateShareByMe},
    };
    for (const auto& [name, body] : bodies) {
        SCOPED_TRACE(name);
        ((*catalogue()).*body)();
        // Compared after each body rather than once at the end, so the trace names the one that
        // wrote.
        EXPECT_EQ(joined("SELECT OBJECT_ID FROM VQLPHOTO ORDER BY OBJECT_ID"), "cloud;stream;");
        EXPECT_EQ(joined("SELECT COMP_ID FROM VQLSHAREWITHME"), "1;");
        EXPECT_EQ(joined("SELECT COMP_ID FROM VQLSHAREBYME"), "1;");
        for (int32_t feature : {1, 60, 81, 82}) {
            EXPECT_EQ(stamp(feature), 0) << feature;
        }
    }
    // Deleted copies would not come back with a database rollback, so their removal is checked
    // apart from the rows.
    EXPECT_EQ(downloads_->count("deleteFileByObjectIds"), 0u);
}

} // namespace
} // namespace crash_consistency_test
