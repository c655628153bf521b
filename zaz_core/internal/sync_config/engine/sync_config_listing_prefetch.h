// First pages of the cloud listings a full local scan is about to need, read
// on a thread of their own so that the scan writes one folder's rows while the
// next folders' listings are on the way. The pages are only read here: the
// scan takes each in its own order and does with it exactly what it does with
// a page it asked for itself, so its effects keep their order.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcs_types.h"
#include "vpl_th.h"

class CloudListingPrefetch {
public:
    // fetch reads one first page on the helper thread and answers the
    // request's result, or kNotRead when it made no request (the
    // configuration is paused: the scan reads that page itself once it goes
    // on); it registers its request so that a close cancels it.
    static constexpr int kNotRead = INT32_MIN;
    using Fetch = std::function<int(const std::string& path, uint64_t compId, VcsGetDirResponse& page)>;

    // At most `ahead` pages are asked for and not yet taken, and at most
    // `readers` of them are read at once.
    CloudListingPrefetch(Fetch fetch, size_t ahead, size_t readers);
    ~CloudListingPrefetch(); // waits for the page on the way, if any
    CloudListingPrefetch(const CloudListingPrefetch&) = delete;
    CloudListingPrefetch& operator=(const CloudListingPrefetch&) = delete;

    // False when the helper thread could not be started or no room is left.
    bool room() const;
    void ask(const std::string& path, uint64_t compId);
    // The page asked for this folder, waiting for it when it is still on the
    // way; pages asked earlier and never taken are dropped. False when none
    // was asked or it was not read (the caller reads the page itself).
    bool take(const std::string& path, uint64_t compId, int& rc, VcsGetDirResponse& page);

private:
    struct Job {
        std::string path;
        uint64_t compId = 0;
        bool claimed = false; // a reader is at it
        bool done = false;
        int rc = 0;
        VcsGetDirResponse page;
    };
    static void* threadMain(void* self);
    void run();

    Fetch fetch_;
    size_t ahead_;
    bool started_ = false;
    bool stopping_ = false;
    std::deque<std::shared_ptr<Job>> jobs_; // in the order asked
    mutable VPLMutex__t mutex_;
    VPLCond__t cond_;
    std::vector<VPLDetachableThreadHandle_t> threads_;
};
