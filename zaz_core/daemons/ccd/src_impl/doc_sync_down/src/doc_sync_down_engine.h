// The per-user document sync-down engine: a dispatcher thread that reads the
// change lists of notified datasets into the job store, downloads the latest
// revision of each changed document and moves it to its local place.
//
// The engine is shared between the process's slot and its dispatcher thread:
// whichever lets go last frees it, so the slot never reaches a freed engine
// when the dispatcher ends on its own, and a stopped engine finishes its step
// without anything reaching it but its own thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "engine_dispatcher.h"
#include "sync_down_jobs.h"
#include "vpl_th.h"
#include "vpl_wake.h"

class VPLHttp2;

class DocSyncDown : public EngineDispatcher<DocSyncDown> {
public:
    // root (ending in "/") holds the job store ("db") and the download files
    // ("tmp/"); documents go below docsDir.
    DocSyncDown(const std::string& root, const std::string& docsDir);
    ~DocSyncDown();
    DocSyncDown(const DocSyncDown&) = delete;
    DocSyncDown& operator=(const DocSyncDown&) = delete;

    int Start(uint64_t userId);
    int Stop(int purge);
    // Cancels the download in flight and refuses any later one, so that a
    // stopped engine's dispatcher ends as soon as it can.
    void CancelRequests();
    int NotifyDatasetContentChange(uint64_t datasetId, int force);
    // The dispatcher has ended (on request or on its own).
    bool Ended();

    // The local place of a document name from the cloud: docsDir joined with
    // the name's components, each checked; absolute names, "..", "." and
    // names with NUL, "\" or control characters are refused. 0 or -14101.
    static int LocalPathOf(const std::string& docsDir, const std::string& docname, std::string& path);

private:
    void dispatcherThreadMain();
    void cancelDownloadsLocked();
    int getChanges(uint64_t datasetId, uint64_t version);
    int applyChanges();
    int tryDownload(DocSyncDownJob& job);
    int getLatestRevNum(const DocSyncDownJob& job, uint64_t& revision);
    int downloadRevision(const DocSyncDownJob& job, uint64_t revision);
    int tryCopyback(const DocSyncDownJob& job);
    int getDatasetName(uint64_t datasetId, std::string& name);
    bool isCloudDocDataset(uint64_t datasetId);
    void postSyncBack(const DocSyncDownJob& job);
    bool downloadAllowed();

    const std::string root_;
    const std::string tmpDir_;
    const std::string docsDir_;
    uint64_t user_ = 0;
    std::unique_ptr<DocSyncDownJobs> jobs_;
    bool ended_ = false;
    bool forceCheck_ = false;
    std::set<uint64_t> pendingSet_;
    std::deque<uint64_t> pendingQueue_;
    std::map<std::pair<uint64_t, uint64_t>, VPLHttp2*> downloads_;
};

// For tests: called by the dispatcher after each pass with the pass's result
// (the download phase's end: -14174 no more jobs, -14161 no connection and
// no force, or a failure). Null removes it.
void DocSyncDown_SetPassHook(std::function<void(int result)> hook);

// Returns once no dispatcher runs (a stopped engine finishes its step first).
void DocSyncDown_WaitForDispatchers(void);
