// The helper thread that reads the next folders' first listing pages ahead of
// a full local scan.
#include "sync_config_listing_prefetch.h"

#include "log.h"

namespace {
constexpr size_t kPrefetchStackSize = 256 * 1024;
} // namespace

CloudListingPrefetch::CloudListingPrefetch(Fetch fetch, size_t ahead, size_t readers)
    : fetch_(std::move(fetch)), ahead_(ahead) {
    VPLMutex_Init(&mutex_);
    VPLCond_Init(&cond_);
    MutexAutoLock lock(&mutex_);
    for (size_t i = 0; i < readers; i++) {
        VPLDetachableThreadHandle_t thread;
        if (Util_SpawnThread(&CloudListingPrefetch::threadMain, this, kPrefetchStackSize, 1, &thread) != 0) {
            break;
        }
        threads_.push_back(thread);
    }
    started_ = !threads_.empty();
    if (!started_) {
        LOG_WARN("%p: listing prefetch thread not started; folders are listed one by one", this);
    }
}

CloudListingPrefetch::~CloudListingPrefetch() {
    {
        MutexAutoLock lock(&mutex_);
        stopping_ = true;
        VPLCond_Broadcast(&cond_);
    }
    for (VPLDetachableThreadHandle_t& thread : threads_) {
        VPLDetachableThread_Join(&thread);
    }
    VPLCond_Destroy(&cond_);
    VPLMutex_Destroy(&mutex_);
}

bool CloudListingPrefetch::room() const {
    MutexAutoLock lock(&mutex_);
    return started_ && jobs_.size() < ahead_;
}

void CloudListingPrefetch::ask(const std::string& path, uint64_t compId) {
    MutexAutoLock lock(&mutex_);
    if (!started_ || jobs_.size() >= ahead_) {
        return;
    }
    auto job = std::make_shared<Job>();
    job->path = path;
    job->compId = compId;
    jobs_.push_back(std::move(job));
    VPLCond_Broadcast(&cond_);
}

bool CloudListingPrefetch::take(const std::string& path, uint64_t compId, int& rc, VcsGetDirResponse& page) {
    MutexAutoLock lock(&mutex_);
    while (!jobs_.empty()) {
        std::shared_ptr<Job> front = jobs_.front();
        bool wanted = front->path == path && front->compId == compId;
        // A page is dropped only once read, so the helper never writes into
        // a job that left the queue.
        while (!front->done) {
            VPLCond_TimedWait(&cond_, &mutex_, VPLTIME_INVALID);
        }
        jobs_.pop_front();
        if (wanted && front->rc != kNotRead) {
            rc = front->rc;
            page = std::move(front->page);
            return true;
        }
        if (wanted) {
            return false;
        }
    }
    return false;
}

void* CloudListingPrefetch::threadMain(void* self) {
    static_cast<CloudListingPrefetch*>(self)->run();
    return nullptr;
}

void CloudListingPrefetch::run() {
    MutexAutoLock lock(&mutex_);
    while (true) {
        std::shared_ptr<Job> job;
        while (!stopping_ && job == nullptr) {
            for (const std::shared_ptr<Job>& waiting : jobs_) {
                if (!waiting->claimed) {
                    job = waiting;
                    break;
                }
            }
            if (job == nullptr) {
                VPLCond_TimedWait(&cond_, &mutex_, VPLTIME_INVALID);
            }
        }
        if (stopping_) {
            return;
        }
        job->claimed = true;
        lock.UnlockNow();
        VcsGetDirResponse page;
        int rc = fetch_(job->path, job->compId, page);
        lock.Relock(&mutex_);
        job->rc = rc;
        job->page = std::move(page);
        job->done = true;
        VPLCond_Broadcast(&cond_);
    }
}
