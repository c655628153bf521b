// The tunnel's traffic statistics in a small SQLite database per signed-in
// user: one row per sample, keyed by the local device instance, the
// application and the sample's time, with twelve per-route counters.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <list>
#include <string>

#include "ts_external.h"

namespace Ts2 {

enum {
    TSDB_KIND_ANALYSIS = 1,
    TSDB_KIND_UPNP_GATEWAY = 2,
};

class TSControlDB {
public:
    TSControlDB() = default;
    virtual ~TSControlDB();
    TSControlDB(const TSControlDB&) = delete;
    TSControlDB& operator=(const TSControlDB&) = delete;

    // Opens the database of that kind in the directory, replacing a file
    // that is missing, unreadable or of an old layout, and creates the
    // tables. The file is for its owner alone.
    int createOrOpenTSDB(const std::string& directory, uint64_t userId, int kind);
    int updateAnalysisData(uint64_t userId, uint64_t deviceId, uint64_t instanceId, uint64_t applicationId,
                           uint64_t clock, const TSAnalysisRecord& record);
    // Deletes the rows of that instance and application before the clock.
    int deleteAnalysisDatabyClock(uint64_t userId, uint64_t deviceId, uint64_t instanceId, uint64_t applicationId,
                                  uint64_t clock);
    // Appends the rows before the clock, oldest first; the ids of each
    // record are the arguments.
    int getAnalysisDatabyClock(uint64_t userId, uint64_t deviceId, uint64_t instanceId, uint64_t applicationId,
                               uint64_t clock, std::list<TSAnalysisRecord>& records);
    const std::string& GetPath() const { return path_; }

private:
    int openDB(const std::string& path);
    void closeDB();
    int exec(const char* sql);

    sqlite3* db_ = nullptr;
    std::string path_;
};

} // namespace Ts2
