// The statistics database: replacing an old file, rows in and out.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <list>

#include "TSControlDB.h"
#include "ccd_error.h"
#include "test_support.h"

namespace control_db_test {
namespace {

const uint64_t kUser = 0x1a2b;

TSAnalysisRecord Sample(uint64_t base)
{
    TSAnalysisRecord r;
    for (int i = 0; i < 3; i++) {
        r.bytes[i] = base + i;
        r.timeUs[i] = base + 10 + i;
        r.attempts[i] = base + 20 + i;
        r.connections[i] = base + 30 + i;
    }
    return r;
}

TEST(ControlDb, OldLayoutFileIsReplacedByAnEmptyPrivateOne)
{
    zaz::test::TempDir dir;
    const std::string path = dir.file("1a2b.tsdasdb");
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db,
                                      "CREATE TABLE TsAnalysis_Data (user_id INTEGER, currentClock INTEGER);"
                                      "INSERT INTO TsAnalysis_Data VALUES (1, 2);",
                                      nullptr, nullptr, nullptr));
    sqlite3_close(db);
    chmod(path.c_str(), 0644);

    Ts2::TSControlDB control;
    ASSERT_EQ(0, control.createOrOpenTSDB(dir.path(), kUser, Ts2::TSDB_KIND_ANALYSIS));
    EXPECT_EQ(path, control.GetPath());
    std::list<TSAnalysisRecord> rows;
    EXPECT_EQ(0, control.getAnalysisDatabyClock(1, 2, 3, 4, UINT64_MAX >> 1, rows));
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(0, control.updateAnalysisData(1, 2, 3, 4, 5, Sample(1)));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // Opening the same path again keeps the connection and the rows.
    ASSERT_EQ(0, control.createOrOpenTSDB(dir.path(), kUser, Ts2::TSDB_KIND_ANALYSIS));
    EXPECT_EQ(0, control.getAnalysisDatabyClock(1, 2, 3, 4, 100, rows));
    EXPECT_EQ(1u, rows.size());
}

TEST(ControlDb, RowsAreReplacedReadInClockOrderAndDeletedBelowAClock)
{
    zaz::test::TempDir dir;
    Ts2::TSControlDB control;
    ASSERT_EQ(0, control.createOrOpenTSDB(dir.path(), kUser, Ts2::TSDB_KIND_ANALYSIS));
    // Inserted out of order; the clock 20 sample twice; another application.
    for (uint64_t clock : {30, 10, 20}) {
        ASSERT_EQ(0, control.updateAnalysisData(1, 2, 3, 7, clock, Sample(clock)));
    }
    ASSERT_EQ(0, control.updateAnalysisData(1, 2, 3, 7, 20, Sample(500)));
    ASSERT_EQ(0, control.updateAnalysisData(1, 2, 3, 8, 10, Sample(900)));

    std::list<TSAnalysisRecord> rows;
    ASSERT_EQ(0, control.getAnalysisDatabyClock(1, 2, 3, 7, 31, rows));
    ASSERT_EQ(3u, rows.size());
    const uint64_t clocks[] = {10, 20, 30};
    const uint64_t bases[] = {10, 500, 30};
    int i = 0;
    for (const TSAnalysisRecord& r : rows) {
        EXPECT_EQ(clocks[i], r.startClock);
        EXPECT_EQ(1u, r.userId);
        EXPECT_EQ(2u, r.deviceId);
        EXPECT_EQ(3u, r.instanceNum);
        EXPECT_EQ(7u, r.applicationId);
        EXPECT_EQ(bases[i] + 2, r.bytes[2]);
        EXPECT_EQ(bases[i] + 11, r.timeUs[1]);
        EXPECT_EQ(bases[i] + 20, r.attempts[0]);
        EXPECT_EQ(bases[i] + 32, r.connections[2]);
        i++;
    }

    ASSERT_EQ(0, control.deleteAnalysisDatabyClock(1, 2, 3, 7, 20));
    rows.clear();
    ASSERT_EQ(0, control.getAnalysisDatabyClock(1, 2, 3, 7, 100, rows));
    ASSERT_EQ(2u, rows.size()); // the row at exactly 20 stays
    EXPECT_EQ(20u, rows.front().startClock);
    rows.clear();
    ASSERT_EQ(0, control.getAnalysisDatabyClock(1, 2, 3, 8, 100, rows));
    EXPECT_EQ(1u, rows.size()); // another application's row stays
}

TEST(ControlDb, ClosedDatabaseRefusesRowOperations)
{
    Ts2::TSControlDB control;
    std::list<TSAnalysisRecord> rows;
    EXPECT_EQ(CCD_ERROR_TS_STATS_DB_NOT_OPEN, control.updateAnalysisData(1, 2, 3, 4, 5, Sample(1)));
    EXPECT_EQ(CCD_ERROR_TS_STATS_DB_NOT_OPEN, control.deleteAnalysisDatabyClock(1, 2, 3, 4, 5));
    EXPECT_EQ(CCD_ERROR_TS_STATS_DB_NOT_OPEN, control.getAnalysisDatabyClock(1, 2, 3, 4, 5, rows));
    zaz::test::TempDir dir;
    EXPECT_EQ(CCD_ERROR_TS_STATS_DB_OPEN,
              control.createOrOpenTSDB(dir.file("missing/folder"), kUser, Ts2::TSDB_KIND_ANALYSIS));
}

} // namespace
} // namespace control_db_test
