// The usage statistics manager: events counted per application, kept in the
// user's cache until a report containing them succeeds, reported in batches
// once per report interval; and the tunnel's daily records forwarded to the
// device event service through the engine's own local HTTP service.
#include "stat_mgr.h"

#include <stdlib.h>
#include <time.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cache.h"
#include "cache_player.h"
#include "ccd_error.h"
#include "ccd_json.h"
#include "ccd_local_credential.h"
#include "ccd_storage.h"
#include "ccdi.h"
#include "config.h"
#include "file_utils.h"
#include "http_service.h"
#include "log.h"
#include "stat_mgr_internal.h"
#include "ts_external.h"
#include "virtual_device.h"
#include "vpl_error.h"
#include "vpl_http_uri.h"
#include "vpl_random.h"
#include "vpl_th.h"
#include "vpl_time.h"
#include "vplhttp2.h"

namespace {

// In seconds, like the two retry times below: run turns its waits into microseconds for the
// deadline, and the due test turns the interval into milliseconds.
const int kDefaultReportInterval = 86400;
const int kRetryTime = 3600;
const int kFirstRetryTime = 900;
// At most this many events go into one post, so 250 ready events make three posts of 100, 100 and
// 50. The whole batch travels in the query of the URL, so a larger batch also means a longer URL.
const size_t kBatchSize = 100;
// The reporter makes HTTPS requests.
const size_t kReporterStackSize = 256 * 1024;
const uint64_t kHttpTimeout = 30ull * 1000000;

// A configured value of zero or less counts as unset and gives one day. The result is therefore
// positive, which the random start in AddEventBegin uses as a divisor.
int configuredReportInterval()
{
    return ccdConfig.statMgrReportInterval > 0 ? ccdConfig.statMgrReportInterval : kDefaultReportInterval;
}

// Wall clock in milliseconds, the unit of every event time here. These times are compared with
// ones loaded from the cache of an earlier run, which a monotonic clock could not serve.
uint64_t nowMs()
{
    return VPLTime_GetWallClockTime() / 1000;
}

// A JSON string of the text, escaped by the JSON library (invalid UTF-8
// replaced rather than refused).
std::string quoted(const std::string& text)
{
    // The result carries its own quotation marks, so callers add none: a"b comes back as "a\"b".
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Counts and reports the events of one user, from Start until Stop and Join. The calling threads
// and the reporter thread share its state under mutex_, which is released while a report is on the
// network. Where locks nest, the order is the process-wide mutex, then mutex_, then the cache
// lock; taking them the other way round could deadlock.
class StatManager {
public:
    StatManager();
    ~StatManager();
    StatManager(const StatManager&) = delete;
    StatManager& operator=(const StatManager&) = delete;

    int Start(uint64_t userId);
    int Stop();
    int AddEventBegin(const std::string& appId, const std::string& eventId);
    int AddEventEnd();
    int NotifyConnectionChange();
    // Waits for the reporter to end (after Stop).
    void Join();
    int GetReporterWait(uint64_t& seconds, uint64_t& waits);

private:
    int updateReportedAndWaitList();
    int reportToServer(const std::vector<ccd::CachedStatEvent>& batch);
    int spawnStatManagerThread();
    int signalStatManagerThreadToStop();
    static void* statManagerThreadMain(void* arg);
    void run();
    void startTunnelQuery(bool first);

    VPLMutex__t mutex_;
    VPLCond__t cond_;
    bool running_ = false;
    // Set once and never cleared, so a manager serves a single run. From then on
    // updateReportedAndWaitList leaves the cache alone.
    bool stop_ = false;
    bool wakeRequested_ = false;
    // Says that thread_ still has to be joined. It stays true after the reporter has left run,
    // unlike running_, because a finished thread needs its join too.
    bool haveThread_ = false;
    VPLDetachableThreadHandle_t thread_;
    // The reporter's wait in progress, for GetReporterWait.
    bool waiting_ = false;
    // The full length planned for the current wait, not what is left of it. waits_ counts the
    // waits begun, so a caller can tell a new wait from the one it saw before.
    uint64_t waitSeconds_ = 0;
    uint64_t waits_ = 0;
    // The report in flight, cancelled by Stop.
    VPLHttp2* activeHttp_ = nullptr;

    uint64_t userId_ = 0;
    std::string accountId_;
    int eventCountLimit_ = 100;
    int reportInterval_ = kDefaultReportInterval;
    int retryTime_ = kRetryTime;
    int firstRetryTime_ = kFirstRetryTime;
    size_t batchSize_ = kBatchSize;
    // Consecutive failed reports. Only the reporter thread touches it, which is why run changes it
    // outside mutex_ as well.
    int failureCount_ = 0;
    // Prefix for the next report only: reportToServer takes it out before use, so a failed attempt
    // does not go to the same redirect again unless a later answer names it.
    std::string redirectUrl_;
    // Event id, then application id, to the occurrences not yet reported. Each pair has one entry,
    // whose count grows.
    std::map<std::string, std::map<std::string, ccd::CachedStatEvent>> waitMap_;
    // Event id to the time of its last report, held in start_time in milliseconds. The time is
    // shared by all applications with that event, so they fall due together.
    std::map<std::string, ccd::CachedStatEvent> reportedMap_;
};

// ---- process-wide state ----------------------------------------------------

VPLMutex__t& processMutex()
{
    // Initialized once, on first use, even when several threads arrive together. It is never
    // freed, so a thread still running while the process exits does not meet a destroyed mutex.
    static VPLMutex__t* mutex = [] {
        auto* m = new VPLMutex__t;
        VPLMutex_Init(m);
        return m;
    }();
    return *mutex;
}

// Guarded by processMutex(); null while no manager runs.
StatManager* s_current = nullptr;

// The tunnel query: one at a time, its list handed back to the done callback.
std::list<TSAnalysisRecord> s_tsRecords;
// Static, as is the list above, because TS_GetAnalysisData receives their addresses and
// startTunnelQuery returns without waiting for the query to finish. Locals would be gone by then.
TSAnalysisRequest s_tsRequest;

StatManager::StatManager()
{
    int rv = VPLMutex_Init(&mutex_);
    if (rv != 0) {
        LOG_ERROR("Failed to initialize mutex: %d", rv);
    }
    rv = VPLCond_Init(&cond_);
    if (rv != 0) {
        LOG_ERROR("Failed to initialize condvar: %d", rv);
    }
    if (ccdConfig.statMgrMaxEvent >= 1) {
        eventCountLimit_ = ccdConfig.statMgrMaxEvent;
    }
    reportInterval_ = configuredReportInterval();
    LOG_INFO("report_every_n_seconds: %d, event_count_limit: %d", reportInterval_, eventCountLimit_);
    if (reportInterval_ < retryTime_) {
        LOG_WARN("retry time %d (sec) is larger than report time %d (sec)", retryTime_, reportInterval_);
    }
}

StatManager::~StatManager()
{
    VPLCond_Destroy(&cond_);
    VPLMutex_Destroy(&mutex_);
    LOG_INFO("StatManager obj destroyed");
}

// Loads the user's last report times and waiting events, then starts the reporter. mutex_ stays
// held across the spawn, so the new thread stops at its first lock until the maps and the thread
// handle are complete.
int StatManager::Start(uint64_t userId)
{
    MutexAutoLock lock(&mutex_);
    if (running_) {
        LOG_ERROR("StatManager obj already started");
        return CCD_ERROR_ALREADY_INIT;
    }
    userId_ = userId;
    {
        // The cached wait list stays as it is: the next update replaces it,
        // and until then it still holds the events should the process end.
        CacheAutoLock cacheLock;
        int rv = cacheLock.LockForRead();
        if (rv < 0) {
            LOG_ERROR("Failed to obtain lock, %d", rv);
            return rv;
        }
        CachePlayer* user = cache_getUserByUserId(userId);
        if (user == nullptr) {
            LOG_ERROR("userId %llu not signed in", (unsigned long long)userId);
            return CCD_ERROR_NOT_SIGNED_IN;
        }
        accountId_ = user->account_id();
        const ccd::CachedUserDetails& details = user->details();
        LOG_INFO("stat_event_list_size: %d", details.stat_event_list_size());
        for (const ccd::CachedStatEvent& e : details.stat_event_list()) {
            // Keeping the last report times across restarts keeps the schedule: an event reported
            // an hour before the restart is not due again at once.
            reportedMap_[e.event_id()] = e;
            LOG_INFO("load %s,%llu", e.event_id().c_str(), (unsigned long long)e.start_time());
        }
        for (const ccd::CachedStatEvent& e : details.stat_event_wait_list()) {
            waitMap_[e.event_id()][e.app_id()] = e;
        }
        LOG_INFO("stat_event_wait_list_size: %d", details.stat_event_wait_list_size());
    }
    return spawnStatManagerThread();
}

// The caller holds mutex_. running_ goes up before the spawn and is taken back if no thread came
// up; haveThread_ is set only on success, so Join does nothing after a failure.
int StatManager::spawnStatManagerThread()
{
    if (running_) {
        return 0;
    }
    running_ = true;
    int rv = Util_SpawnThread(&StatManager::statManagerThreadMain, this, kReporterStackSize, 1, &thread_);
    if (rv != 0) {
        LOG_ERROR("Failed to spawn statManager thread: %d", rv);
        LOG_ERROR("Failed to spawn StatManager thread: %d", rv);
        running_ = false;
        return rv;
    }
    haveThread_ = true;
    return 0;
}

// Saves, then asks the reporter to end, but does not wait for it: Join has to follow before the
// object is deleted.
int StatManager::Stop()
{
    MutexAutoLock lock(&mutex_);
    LOG_INFO("enter %s", __func__);
    // The save must come before the stop flag and before the clearing. Once stop_ is set the
    // update returns early, and after the clear it would write an empty wait list over the events
    // still to be reported.
    updateReportedAndWaitList();
    waitMap_.clear();
    int rv = signalStatManagerThreadToStop();
    if (rv != 0) {
        LOG_ERROR("Failed to signal thread to stop: %d", rv);
    }
    // A report in flight would hold up the user's stop until it timed out.
    if (activeHttp_ != nullptr) {
        // The pointer is valid here because reportToServer sets and clears it under mutex_, which
        // this call holds, and clears it before its request object goes away.
        activeHttp_->Cancel();
    }
    return rv;
}

// The caller holds mutex_. A reporter that has already left run needs no signal, and that counts
// as success.
int StatManager::signalStatManagerThreadToStop()
{
    if (!running_) {
        return 0;
    }
    stop_ = true;
    int rv = VPLCond_Signal(&cond_);
    if (rv != 0) {
        LOG_ERROR("Unexpected error signaling condvar: %d", rv);
        return rv;
    }
    LOG_INFO("signaled StatManager thread to stop");
    return 0;
}

// To be called without mutex_: the reporter takes that mutex on its way out, so waiting for it
// with the mutex held would never end.
void StatManager::Join()
{
    if (haveThread_) {
        VPLDetachableThread_Join(&thread_);
        haveThread_ = false;
    }
}

// Fails while the reporter is collecting or sending, and then leaves both outputs as they were.
int StatManager::GetReporterWait(uint64_t& seconds, uint64_t& waits)
{
    MutexAutoLock lock(&mutex_);
    if (!waiting_) {
        return CCD_ERROR_NOT_RUNNING;
    }
    seconds = waitSeconds_;
    waits = waits_;
    return 0;
}

// Counts one occurrence, saves the maps to the cache at once and wakes the reporter. A failed save
// or signal does not fail the call, since the event is held in waitMap_ either way.
int StatManager::AddEventBegin(const std::string& appId, const std::string& eventId)
{
    MutexAutoLock lock(&mutex_);
    const uint64_t now = nowMs();
    std::map<std::string, ccd::CachedStatEvent>& apps = waitMap_[eventId];
    auto found = apps.find(appId);
    if (found != apps.end()) {
        ccd::CachedStatEvent& e = found->second;
        // A repeat raises the count and moves the end time, while the start time stays. Three
        // calls at 1000, 2000 and 5000 ms leave one entry with count 3 that spans 1000 to 5000.
        e.set_event_count(e.event_count() + 1);
        e.set_end_time(now);
        LOG_INFO("event count increased: %d, %s, %s", (int)e.event_count(), appId.c_str(), eventId.c_str());
    } else {
        ccd::CachedStatEvent& e = apps[appId];
        e.set_app_id(appId);
        e.set_event_id(eventId);
        e.set_start_time(now);
        e.set_end_time(now);
        e.set_event_count(1);
        LOG_INFO("New event added: %d, %s, %s", (int)e.event_count(), appId.c_str(), eventId.c_str());
    }
    if (reportedMap_.find(eventId) == reportedMap_.end()) {
        // A new event id is first reported at a random moment within one
        // interval, which spreads the users' reports over the interval.
        LOG_INFO("    Current time(ms): %llu", (unsigned long long)now);
        // Pretends that a report happened up to one interval ago. With an interval of 86400 and
        // back at 80000, the event falls due 6400 seconds from now; back is at most 86399, so it
        // is never due at this very moment.
        uint64_t back = reportInterval_ != 0 ? VPLRandom_Next32() % (uint32_t)reportInterval_ : 0;
        ccd::CachedStatEvent& r = reportedMap_[eventId];
        r.set_app_id("");
        r.set_event_id(eventId);
        r.set_event_count(1);
        r.set_start_time(now - back * 1000);
        LOG_INFO("Last report time(ms): %llu", (unsigned long long)r.start_time());
    }
    updateReportedAndWaitList();
    wakeRequested_ = true;
    int rv = VPLCond_Signal(&cond_);
    if (rv != 0) {
        LOG_ERROR("Unexpected error signaling condvar: %d", rv);
    }
    return 0;
}

int StatManager::AddEventEnd()
{
    MutexAutoLock lock(&mutex_);
    return 0;
}

// Wakes the reporter ahead of its deadline. Events whose report failed are still due, so a
// regained connection lets them go at once instead of after the retry time.
int StatManager::NotifyConnectionChange()
{
    MutexAutoLock lock(&mutex_);
    LOG_INFO("Notification received");
    wakeRequested_ = true;
    int rv = VPLCond_Signal(&cond_);
    if (rv != 0) {
        LOG_ERROR("Failed to signal condvar: %d", rv);
    }
    return rv;
}

// Copies both maps into the user's cached details; the caller holds mutex_. Last report times are
// added or overwritten, never removed, while the wait list is replaced as a whole.
int StatManager::updateReportedAndWaitList()
{
    if (stop_) {
        return 0;
    }
    CacheAutoLock cacheLock;
    int rv = cacheLock.LockForWrite();
    if (rv < 0) {
        LOG_ERROR("Failed to obtain lock");
        return rv;
    }
    CachePlayer* user = cache_getUserByUserId(userId_);
    if (user == nullptr) {
        LOG_ERROR("userId %llu not signed in", (unsigned long long)userId_);
        return CCD_ERROR_NOT_SIGNED_IN;
    }
    for (const auto& entry : reportedMap_) {
        ccd::CachedStatEvent* e = user->cache_findOrAddStatEvent(entry.first);
        e->set_start_time(entry.second.start_time());
        LOG_INFO("save %s,%llu", entry.first.c_str(), (unsigned long long)entry.second.start_time());
    }
    ccd::CachedUserDetails* details = user->cachedData.mutable_details();
    LOG_INFO("stat_event_list_size: %d", details->stat_event_list_size());
    // Cleared first because entries are only appended below: without this, reported events would
    // stay in the list and the others would appear twice. The write lock keeps readers from seeing
    // the half-filled list.
    details->clear_stat_event_wait_list();
    for (const auto& byEvent : waitMap_) {
        for (const auto& byApp : byEvent.second) {
            *details->add_stat_event_wait_list() = byApp.second;
        }
    }
    LOG_INFO("stat_event_wait_list_size: %d", details->stat_event_wait_list_size());
    rv = writeCachedData(user, 0);
    if (rv != 0) {
        LOG_ERROR("writeCachedData failed, %d", rv);
    }
    return 0;
}

// Posts one batch and takes the next redirect and interval from the answer. It runs on the
// reporter thread without mutex_ held on entry, and holds it only for short stretches before and
// after the request, so events can still be counted during a slow post.
int StatManager::reportToServer(const std::vector<ccd::CachedStatEvent>& batch)
{
    uint64_t userId = 0;
    std::string accountId;
    std::string redirect;
    {
        MutexAutoLock lock(&mutex_);
        userId = userId_;
        accountId = accountId_;
        // The swap leaves redirectUrl_ empty, which is what limits a redirect to a single report.
        redirect.swap(redirectUrl_);
    }
    // The report keeps its established layout; every value goes through the
    // JSON library's escaping, since application ids come from outside.
    std::string text = "{\"userId\":" + quoted(std::to_string(userId)) +
                       ",\"deviceId\":" + quoted(std::to_string(VirtualDevice_GetDeviceId())) + ",\"events\": [";
    for (size_t i = 0; i < batch.size(); i++) {
        const ccd::CachedStatEvent& e = batch[i];
        if (i > 0) {
            text += ",";
        }
        text += "{ \"appId\":" + quoted(e.app_id()) + ",\"eventId\":" + quoted(e.event_id()) +
                ",\"startTime\":" + quoted(std::to_string(e.start_time())) +
                ",\"endTime\":" + quoted(std::to_string(e.end_time())) +
                ",\"eventCount\":" + quoted(std::to_string(e.event_count())) +
                ",\"limitReached\":" + quoted(e.has_limit_reached() && e.limit_reached() ? "true" : "false") +
                ",\"attributes\":{\"info\":\"info\"} }";
    }
    text += "] }";
    const std::string query = std::string("storeEvents?") + "&serviceIdParam=OPS" +
                              "&accountId=" + VPLHttp_EncodeUri(accountId, nullptr) +
                              "&eventInfo=" + VPLHttp_EncodeUri(text, nullptr);

    ccd::GetInfraHttpInfoInput in;
    in.set_user_id(userId);
    in.set_service(ccd::INFRA_HTTP_SERVICE_DEFAULT);
    in.set_secure(true);
    ccd::GetInfraHttpInfoOutput info;
    int rv = CCDIGetInfraHttpInfo(in, &info);
    if (rv < 0) {
        LOG_ERROR("CCDIGetInfraHttpInfo(%llu) failed: %d", (unsigned long long)userId, rv);
        return rv;
    }
    // The query is appended to a redirect as it stands, without the /ops/json/ part, so the
    // redirect must already end where "storeEvents" can follow.
    const std::string url = redirect.empty() ? info.url_prefix() + "/ops/json/" + query : redirect + query;

    VPLHttp2 http;
    http.SetUri(url);
    http.SetTimeout(kHttpTimeout);
    // Session handle and ticket go to the redirect's host as well. That is why
    // StatMgr_ReadReportAnswer passes on only https URLs within the infrastructure domain.
    http.AddRequestHeader("sessionHandle", info.session_handle());
    http.AddRequestHeader("serviceTicket", info.service_ticket());
    http.SetDebug(ccdConfig.debugInfraHttp != 0);
    {
        MutexAutoLock lock(&mutex_);
        // Checking stop_ and publishing the request under one lock leaves no gap: either the stop
        // is seen here and nothing is posted, or Stop finds the request and cancels it.
        if (stop_) {
            return CCD_ERROR_HTTP_REQUEST;
        }
        activeHttp_ = &http;
    }
    std::string body;
    rv = http.Post("", body);
    const int status = http.GetStatusCode();
    MutexAutoLock lock(&mutex_);
    activeHttp_ = nullptr;
    // Back to the configured interval after every attempt, failed ones included, so an interval
    // given by the server holds only until the next report.
    reportInterval_ = configuredReportInterval();
    if (rv != 0 || status != 200) {
        LOG_ERROR("Report to server failed %d, %d, events=%lu", rv, status, (unsigned long)batch.size());
        return CCD_ERROR_HTTP_REQUEST;
    }
    const StatReportAnswer answer = StatMgr_ReadReportAnswer(body, ccdConfig.infraDomain);
    if (!answer.redirectUrl.empty()) {
        redirectUrl_ = answer.redirectUrl;
    }
    if (answer.reportInterval > 0) {
        // Already in seconds and capped by the reader: a nextReportTime of 30 minutes arrives as
        // 1800, and one of 20000 minutes as 604800, a week.
        reportInterval_ = answer.reportInterval;
    }
    LOG_INFO("Reported to server, events=%lu", (unsigned long)batch.size());
    return 0;
}

void StatManager::startTunnelQuery(bool first)
{
    if (ccdConfig.enableTsAnalysis == 0 || (!first && s_tsRequest.pending.load())) {
        return;
    }
    s_tsRequest.clock = VPLTime_GetWallClockTime() / 1000000;
    s_tsRequest.window = ccdConfig.statMgrReportInterval;
    s_tsRequest.records = &s_tsRecords;
    s_tsRequest.done = StatMgr_QueryTSDBDoneCb;
    // Raised before the call, so that this store cannot overwrite what happens to the flag while
    // the call runs. If the call is refused the flag comes down again, otherwise every later turn
    // would skip the query.
    s_tsRequest.pending.store(true);
    int rv = TS_GetAnalysisData(&s_tsRequest);
    if (rv != 0) {
        LOG_WARN("TS_GetAnalysisData return %d", rv);
        s_tsRequest.pending.store(false);
    }
}

void* StatManager::statManagerThreadMain(void* arg)
{
    static_cast<StatManager*>(arg)->run();
    return nullptr;
}

// Each turn starts the tunnel query, copies the due events, sends them in batches without the
// lock, removes what was delivered and then sleeps. The variable wait carries the length of that
// sleep from one turn to the next.
void StatManager::run()
{
    LOG_INFO("StatManager thread started");
    uint64_t wait = 0;
    {
        MutexAutoLock lock(&mutex_);
        wait = (uint64_t)reportInterval_;
    }
    bool first = true;
    for (;;) {
        startTunnelQuery(first);
        first = false;

        std::vector<ccd::CachedStatEvent> ready;
        {
            MutexAutoLock lock(&mutex_);
            if (stop_) {
                break;
            }
            const uint64_t now = nowMs();
            for (const auto& byEvent : waitMap_) {
                const uint64_t last = reportedMap_[byEvent.first].start_time();
                for (const auto& byApp : byEvent.second) {
                    // Due once a full interval has passed since the last report of the event id:
                    // with a last report at 1,000,000 ms and an interval of 86400 s, from
                    // 87,400,000 ms on. Copies are collected, because waitMap_ may change while
                    // they are sent.
                    if (now >= last + (uint64_t)reportInterval_ * 1000) {
                        ready.push_back(byApp.second);
                        wait = (uint64_t)reportInterval_;
                    }
                }
            }
            LOG_INFO("%lu events ready to report", (unsigned long)ready.size());
        }

        for (size_t start = 0; start < ready.size(); start += batchSize_) {
            const size_t end = std::min(ready.size(), start + batchSize_);
            std::vector<ccd::CachedStatEvent> batch(ready.begin() + (long)start, ready.begin() + (long)end);
            LOG_INFO("%lu batchEvents ready to report", (unsigned long)batch.size());
            if (reportToServer(batch) != 0) {
                failureCount_++;
                wait = (uint64_t)firstRetryTime_;
                // Sending ends at the first failure and only the delivered events stay in the
                // list. If the second of three batches fails, start is 100: those 100 are removed
                // below and the rest stay in waitMap_.
                ready.resize(start);
                break;
            }
            failureCount_ = 0;
            // Taken to read reportInterval_, which the answer to this very batch may have changed.
            MutexAutoLock lock(&mutex_);
            wait = (uint64_t)reportInterval_;
        }

        {
            MutexAutoLock lock(&mutex_);
            // Leaving here skips the bookkeeping below: Stop has already saved and cleared
            // waitMap_, so the look-ups would find nothing.
            if (stop_) {
                break;
            }
            const uint64_t now = nowMs();
            // After a failure the report times stay as they are, so the undelivered events are
            // still due on the next turn. This test has to precede the reset to zero below, or a
            // third failure would count as a success.
            if (failureCount_ == 0) {
                for (const ccd::CachedStatEvent& e : ready) {
                    reportedMap_[e.event_id()].set_start_time(now);
                }
            }
            // The waits after failures in a row are 900 seconds, then 3600, then the whole
            // interval, after which the count starts over.
            if (failureCount_ == 2) {
                wait = (uint64_t)retryTime_;
            } else if (failureCount_ >= 3) {
                failureCount_ = 0;
                wait = (uint64_t)reportInterval_;
            }
            for (const ccd::CachedStatEvent& sent : ready) {
                auto byEvent = waitMap_.find(sent.event_id());
                auto byApp = byEvent != waitMap_.end() ? byEvent->second.find(sent.app_id())
                                                       : std::map<std::string, ccd::CachedStatEvent>::iterator();
                // While the batch was under way AddEventBegin could only add to the map, so the
                // entry is expected to be there. The first half of the test keeps the placeholder
                // iterator from being compared.
                if (byEvent == waitMap_.end() || byApp == byEvent->second.end()) {
                    LOG_ERROR("Cannot find event in statEventMap, should not happen!");
                    continue;
                }
                LOG_INFO("remove event %s,%s,%llu count:%d", sent.app_id().c_str(), sent.event_id().c_str(),
                         (unsigned long long)sent.start_time(), (int)sent.event_count());
                ccd::CachedStatEvent& waiting = byApp->second;
                // If 3 occurrences were sent and the entry now counts 5, an entry with 2 remains,
                // starting where the sent one ended. With equal counts the entry goes, and the
                // event's inner map with it when that becomes empty.
                if (waiting.event_count() > sent.event_count()) {
                    // Occurrences counted while the report was on its way
                    // were not in it: they wait for the next one.
                    waiting.set_event_count(waiting.event_count() - sent.event_count());
                    waiting.set_start_time(sent.end_time());
                } else {
                    byEvent->second.erase(byApp);
                    if (byEvent->second.empty()) {
                        waitMap_.erase(byEvent);
                    }
                }
            }
            if (!ready.empty()) {
                updateReportedAndWaitList();
            }

            LOG_INFO("Wait %llu sec to report", (unsigned long long)wait);
            // Measured on the monotonic clock, so that setting the device's clock neither
            // stretches nor cuts the wait.
            const VPLTime__t deadline = VPLTime_GetMonotonicTime() + wait * 1000000;
            waiting_ = true;
            waitSeconds_ = wait;
            waits_++;
            // A wake-up is a flag as well as a signal: a signal that comes
            // while the reporter is not inside the wait is not lost, and a
            // spurious return does not pass for one.
            int rv = 0;
            while (!stop_ && !wakeRequested_) {
                const VPLTime__t now = VPLTime_GetMonotonicTime();
                if (now >= deadline) {
                    rv = VPL_ERR_TIMEOUT;
                    break;
                }
                // Waits only for what is left until the deadline, so a spurious return does not
                // start the full time again. The mutex is released meanwhile, which lets events
                // and Stop get in.
                rv = VPLCond_TimedWait(&cond_, &mutex_, deadline - now);
                if (rv != 0 && rv != VPL_ERR_TIMEOUT) {
                    break;
                }
            }
            waiting_ = false;
            if (stop_) {
                break;
            }
            if (rv != 0 && rv != VPL_ERR_TIMEOUT) {
                LOG_ERROR("Unexpected error from VPLCond_TimedWait: %d", rv);
                break;
            }
            const bool signaled = wakeRequested_;
            wakeRequested_ = false;
            const VPLTime__t woke = VPLTime_GetMonotonicTime();
            // An early wake-up keeps the rest of the wait in whole seconds: 3600 seconds
            // interrupted after 1000.5 leaves 2599. If nothing is due on the next turn, that rest
            // is used, so frequent events do not keep pushing the deadline away.
            wait = deadline > woke ? (deadline - woke) / 1000000 : 0;
            LOG_INFO("woke up - due to %s", signaled ? "signal" : "timeout");
            if (!signaled) {
                // After a timeout nothing is left of the wait, and zero would make the loop spin
                // when no event is due.
                wait = (uint64_t)reportInterval_;
            }
        }
    }
    LOG_INFO("StatManager thread exiting");
    MutexAutoLock lock(&mutex_);
    running_ = false;
}

// ---- the tunnel's daily records ------------------------------------------

// The local HTTP service's port from the first line of the port file the
// engine start writes; 0 when the file does not open or holds no port.
int readLocalPort()
{
    const std::string path = std::string(CCDStorage_GetRoot()) + "/iotp";
    void* buf = nullptr;
    int size = Util_ReadFile(path.c_str(), &buf, 1);
    if (size < 0) {
        LOG_ERROR("Failed to open port file: %s", path.c_str());
        return 0;
    }
    char* text = static_cast<char*>(buf);
    // Terminates the text for strtol, and relies on the one spare byte requested from
    // Util_ReadFile, as this position lies just past the bytes read.
    text[size] = '\0';
    char* end = nullptr;
    long port = strtol(text, &end, 10);
    // Accepts digits up to a line end or the end of the text: "8080\n" gives 8080, while "8080x",
    // "0", "70000" and an empty file are refused. It is worked out before the free, because end
    // points into the buffer.
    bool ok = end != text && (*end == '\0' || *end == '\n' || *end == '\r') && port > 0 && port <= 65535;
    free(buf);
    if (!ok) {
        LOG_ERROR("No port in port file: %s", path.c_str());
        return 0;
    }
    return (int)port;
}

// Builds the JSON text for one tunnel record. Each figure is written as a pair of the elapsed
// seconds and the value, so 5 attempts over a day become [[86400, 5]].
std::string deviceReport(const std::string& partner, const TSAnalysisRecord& r, uint64_t elapsed)
{
    time_t start = (time_t)r.startClock;
    // The date is the day on which the record starts, in the device's local time zone.
    struct tm day = {};
    localtime_r(&start, &day);
    char date[32];
    snprintf(date, sizeof(date), "%04d-%02d-%02d", day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
    auto pair = [&](uint64_t value) { return " [[" + std::to_string(elapsed) + ", " + std::to_string(value) + "]]"; };
    auto throughput = [](uint64_t bytes, uint64_t timeUs) -> uint64_t {
        if (timeUs == 0) {
            return 0;
        }
        // Bytes per second from microseconds: 5,000,000 bytes in 2,000,000 us give 2,500,000. The
        // product can exceed 64 bits, hence the wider type, and a quotient that still does not fit
        // becomes the largest 64-bit value.
        unsigned __int128 v = (unsigned __int128)bytes * 1000000u / timeUs;
        return v > UINT64_MAX ? UINT64_MAX : (uint64_t)v;
    };
    std::string text = "{\"partnerId\":" + quoted(partner) + ",\"eventType\":\"CCDBehavior\",\"eventId\":" +
                       quoted(std::to_string(r.userId) + std::to_string(r.deviceId) + std::to_string(r.instanceNum)) +
                       ",\"userId\":" + std::to_string(r.userId) + ",\"deviceId\":" + std::to_string(r.deviceId) +
                       ",\"instanceNum\":" + std::to_string(r.instanceNum) +
                       ",\"applicationId\":" + std::to_string(r.applicationId) +
                       ",\"startClock\":" + std::to_string(r.startClock) + ",\"eventData\": {\"eventType\": \"ts\"" +
                       ",\"date\":" + quoted(date);
    // Two tables because the key spelling differs: throughput uses "Din" where attempts and
    // connections use "DIN". Both follow the order of the record's arrays, so an index means the
    // same route throughout.
    static const char* const kRoutes[3] = {"Din", "P2P", "PRX"};
    static const char* const kCountRoutes[3] = {"DIN", "P2P", "PRX"};
    for (int i = 0; i < 3; i++) {
        text += std::string(",\"ts2") + kRoutes[i] + "Throughput\":" + pair(throughput(r.bytes[i], r.timeUs[i]));
    }
    for (int i = 0; i < 3; i++) {
        text += std::string(",\"ts2") + kCountRoutes[i] + "Attempts\":" + pair(r.attempts[i]);
    }
    for (int i = 0; i < 3; i++) {
        text += std::string(",\"ts2") + kCountRoutes[i] + "Connections\":" + pair(r.connections[i]);
    }
    return text + "}}";
}

} // namespace

// ---- process-wide calls ------------------------------------------------------

int StatMgr_Start(uint64_t userId)
{
    MutexAutoLock lock(&processMutex());
    if (s_current != nullptr) {
        LOG_ERROR("StatManager already started");
        return CCD_ERROR_ALREADY_INIT;
    }
    StatManager* manager = new StatManager();
    int rv = manager->Start(userId);
    if (rv != 0) {
        LOG_ERROR("Failed to start StatManager: %d", rv);
        manager->Join();
        delete manager;
        return rv;
    }
    s_current = manager;
    return 0;
}

int StatMgr_Stop(void)
{
    StatManager* manager = nullptr;
    int rv = 0;
    {
        MutexAutoLock lock(&processMutex());
        LOG_INFO("enter %s", __func__);
        if (s_current == nullptr) {
            LOG_INFO("StatMgr not available yet - ignore");
            return CCD_ERROR_NOT_RUNNING;
        }
        manager = s_current;
        // Calls into the manager run under the process-wide lock held here, so none is still
        // inside it, and with the pointer cleared none can enter. That leaves the reporter as its
        // only user, and the join below ends that before the delete.
        s_current = nullptr;
        rv = manager->Stop();
    }
    // Joined without the process-wide lock, so that calls made meanwhile find
    // no manager at once instead of waiting for the reporter to end.
    manager->Join();
    delete manager;
    return rv;
}

namespace {

// Runs call on the running manager with the process-wide lock held, so that
// a stop waits for it; CCD_ERROR_NOT_RUNNING (logged) when none runs.
template <class Call>
int withCurrent(Call call)
{
    MutexAutoLock lock(&processMutex());
    if (s_current == nullptr) {
        LOG_INFO("StatMgr not available yet - ignore");
        return CCD_ERROR_NOT_RUNNING;
    }
    return call(*s_current);
}

} // namespace

int StatMgr_AddEventBegin(const std::string& appId, const std::string& eventId)
{
    return withCurrent([&](StatManager& m) { return m.AddEventBegin(appId, eventId); });
}

int StatMgr_AddEventEnd(void)
{
    return withCurrent([](StatManager& m) { return m.AddEventEnd(); });
}

int StatMgr_NotifyConnectionChange(void)
{
    return withCurrent([](StatManager& m) { return m.NotifyConnectionChange(); });
}

// Does what withCurrent does, but logs nothing when no manager runs.
int StatMgr_GetReporterWait(uint64_t& seconds, uint64_t& waits)
{
    MutexAutoLock lock(&processMutex());
    if (s_current == nullptr) {
        return CCD_ERROR_NOT_RUNNING;
    }
    return s_current->GetReporterWait(seconds, waits);
}

// Posts the records one by one to the local service and empties the list on the way. Every early
// return comes before the deletion at the end, so the tunnel keeps its records when the port, the
// user's credential or the local credential cannot be had.
void StatMgr_QueryTSDBDoneCb(std::list<TSAnalysisRecord>& records, uint64_t clock)
{
    LOG_INFO("StatMgr_QueryTSDBDoneCb: clock = %llu, tsdata list size = %d", (unsigned long long)clock,
             (int)records.size());
    if (records.empty()) {
        return;
    }
    std::string partner;
    Cache_GetNamespace(partner);
    // Read before the loop removes the front record. This user's credential goes with every post
    // of the list.
    const uint64_t userId = records.front().userId;
    const int port = readLocalPort();
    if (port == 0) {
        return;
    }
    LOG_INFO("IoT Port: %d", port);
    ccd::GetLocalHttpInfoInput in;
    in.set_user_id(userId);
    in.set_service(ccd::LOCAL_HTTP_SERVICE_CCD);
    in.set_get_yub_credential(true);
    ccd::GetLocalHttpInfoOutput info;
    int rv = CCDIGetLocalHttpInfo(in, &info);
    if (rv != 0) {
        LOG_WARN("StatMgr_QueryTSDBDoneCb call CCDIGetLocalHttpInfo failed: %d", rv);
        return;
    }
    // The engine's own service refuses any request without the per-launch
    // credential; it is taken here, in the process, never from its file.
    std::string localCredential;
    rv = CCDLocalCredential_Get(localCredential);
    if (rv != 0) {
        LOG_WARN("StatMgr_QueryTSDBDoneCb: no local service credential: %d", rv);
        return;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/das/cloud/v3/eventReports";
    // Taken before the loop, since the list shrinks with each turn and the final comparison needs
    // the original number.
    const size_t count = records.size();
    size_t posted = 0;
    for (size_t i = 0; i < count; i++) {
        const TSAnalysisRecord record = records.front();
        records.pop_front();
        // A record lasts until the next one starts, and the last one until the query's clock.
        // Starts at 1000 and 1600 with a clock of 2000 give 600 and 400. The subtraction is
        // unsigned, so it needs records in ascending order of start and none later than the clock.
        const uint64_t elapsed =
            records.empty() ? clock - record.startClock : records.front().startClock - record.startClock;
        const std::string text = deviceReport(partner, record, elapsed);
        LOG_INFO("StatMgr_QueryTSDBDoneCb: oss = %s", text.c_str());
        VPLHttp2 http;
        http.SetUri(url);
        http.SetDebug(true);
        http.AddRequestHeader("x-das-userId", std::to_string(userId));
        http.AddRequestHeader("X-yub-credential", info.yub_credential());
        http.AddRequestHeader(HTTP_SERVICE_LOCAL_CREDENTIAL_HEADER, localCredential);
        std::string body;
        rv = http.Post(text, body);
        const int status = http.GetStatusCode();
        if (rv == 0 && status == 200) {
            posted++;
            LOG_INFO("Reported to DAS server, events=%llu", (unsigned long long)posted);
        } else {
            LOG_ERROR("Report to DAS server failed %d, %d, clock=%llu", rv, status, (unsigned long long)clock);
        }
    }
    // The tunnel's records up to the clock go only once every one of them
    // has arrived; a failed post keeps them for the next query.
    if (posted == count) {
        TS_DeleteAnalysisData(clock);
    }
}
