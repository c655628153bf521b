/*
 * Browses the network for service instances through a Backend, resolves what it finds to host,
 * port, TXT data and address, and keeps a list whose changes go to a callback. The discovery
 * thread polls the browse requests; a removal is applied there at once, while an addition is
 * queued for a small pool of resolve threads that update the list. Those threads watch one stop
 * flag and one notify pipe. The C interface owns a single browser and serialises start, stop and
 * update requests with DiscoveryLock(). A stop sets the flag, joins the discovery thread, then the
 * resolve threads, and deletes the browser last.
 */
#include "vpl_mdns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <memory>

#include "vpl_error.h"
#include "vpl_fs.h"
#include "vpl_mdns_backend.h"
#include "vpl_socket.h"
#include "vpl_th.h"
#include "vpl_trace.h"

using namespace vplmdns;

#define MDNS_ERR(fmt, ...) VPLTRACE_LOG_ERR(VPLTRACE_GRP_VPL, kTraceSubgroup, fmt, ##__VA_ARGS__)
#define MDNS_WARN(fmt, ...) VPLTRACE_LOG_WARN(VPLTRACE_GRP_VPL, kTraceSubgroup, fmt, ##__VA_ARGS__)
#define MDNS_INFO(fmt, ...) VPLTRACE_LOG_INFO(VPLTRACE_GRP_VPL, kTraceSubgroup, fmt, ##__VA_ARGS__)

namespace {

constexpr int kTraceSubgroup = 17;
// Instances are resolved by at most this many threads at once; the others
// wait their turn in arrival order.
constexpr int kMaxResolveThreads = 8;
// Instances announced faster than they can be resolved wait up to this many;
// a flood of announcements from the network does not grow without end.
constexpr size_t kMaxPendingResolves = 1024;
// Used for the discovery thread and the resolve threads: with eight resolvers that makes 9 * 256
// KB = 2.25 MB of stack. The change callback can run on these threads, so it has to fit in this
// size too.
constexpr size_t kThreadStackSize = 256 * 1024;
// Waits wake up this often to look at the stop flag, so a stop that could
// not be signalled still ends every thread.
constexpr int kStopCheckIntervalMs = 500;

// In microseconds: waitForAnswer divides by 1000, so the default gives 5000 ms. Atomic because the
// setter does not take DiscoveryLock().
std::atomic<VPLTime_t> g_updateTimeout{5 * 1000 * 1000};

// Returns its argument so that it can initialise a function-local static. The language runs such
// an initialiser once even when several threads arrive together, so nobody gets the pointer before
// the mutex is ready.
VPLMutex__t* InitOnce(VPLMutex__t* m)
{
    VPLMutex_Init(m);
    return m;
}
// Guards g_discovery, and is held for the whole of a start, a stop or an update request. It is the
// outermost lock: DiscoveredListLock() and resolveMutex_ are taken while it is held.
VPLMutex__t* DiscoveryLock()
{
    static VPLMutex__t m;
    static VPLMutex__t* p = InitOnce(&m);
    return p;
}
// Guards the services list. The change callback runs with it held, so changes are reported one at
// a time and in the order in which the list took them.
VPLMutex__t* DiscoveredListLock()
{
    static VPLMutex__t m;
    static VPLMutex__t* p = InitOnce(&m);
    return p;
}
VPLMutex__t* ServiceRegistryLock()
{
    static VPLMutex__t m;
    static VPLMutex__t* p = InitOnce(&m);
    return p;
}

// Waits until fd (or, when given, the notify descriptor) is readable.
// 1 when fd is readable, 0 when only the notify descriptor is, -1 on a wait
// failure (errno set), 2 when the interval passed.
int WaitReadable(int fd, int notifyFd, int timeoutMs)
{
    // Through the platform's poll, so the wait is on the platform clock.
    VPLSocket_poll__t fds[2] = {{fd, VPLSOCKET_POLL_RDNORM, 0}, {notifyFd, VPLSOCKET_POLL_RDNORM, 0}};
    // Without a notify descriptor the count is 1, so the second entry is not looked at. The cast
    // comes before the multiplication because the longest wait passed in, 86,400,000 ms, times
    // 1000 does not fit an int.
    int n = VPLSocket_Poll(fds, notifyFd >= 0 ? 2 : 1, (VPLTime_t)timeoutMs * 1000);
    if (n < 0) {
        // Callers read errno: EINTR makes them wait again, anything else makes them give up.
        errno = n == VPL_ERR_INTR ? EINTR : EBADF;
        return -1;
    }
    if (n == 0)
        return 2;
    // A hang-up or an error counts as readable, so the caller goes on to process(), where the
    // failure shows. fd is tested before the notify descriptor and wins when both are ready.
    if (fds[0].revents & (VPLSOCKET_POLL_RDNORM | VPLSOCKET_POLL_HUP | VPLSOCKET_POLL_ERR))
        return 1;
    // With fd alone this is reached for an event outside the three flags; waitForAnswer reports
    // that as VPL_ERR_BADF.
    return 0;
}

} // namespace

class VPLmDNSImpl {
public:
    // One announced instance on its way to the list. browse_reply fills in name, type, interface
    // and domain, and the resolve step adds the rest. It is owned by the queue, then by one
    // resolve thread; request handlers hold a bare pointer to it, so it must outlive those
    // requests.
    struct ResolveContext {
        VPLmDNS_ServiceInfo info;
        std::string domain;
    };

    VPLmDNSImpl() = default;
    ~VPLmDNSImpl();

    int startDiscovery(const std::vector<std::string>& types);
    static void* serviceDiscoverThreadFn(void* arg);
    int requestBonjourUpdate(const char* serviceName);
    int stopDiscovery();
    int stopService();
    // Ends the resolve threads; they are woken by the stop signal.
    void joinResolveThreads();
    bool isOwnThread() const;

    // Written by the start and joined by the stop, both under DiscoveryLock().
    VPLDetachableThreadHandle_t discoveryThread = VPLTHREAD_INVALID;
    // Guarded by DiscoveredListLock(). Holds at most one entry for a pair of name and
    // interfaceIndex, so an instance seen on two interfaces appears twice.
    VPLmDNS_ServiceList services;
    // Set before a thread exists and not changed afterwards, so the threads read it without a
    // lock. The pointer it is given is valid during the call alone.
    VPLmDNS_ServiceChangeCallback onChange;
    // Called on the discovery thread, which ends right after the call.
    VPLmDNS_SystemErrorCallback onSystemError;

private:
    // The start block keeps a bare pointer to this object, so it lives on the heap and stays in
    // place while its owner moves into the list.
    struct ResolveThread {
        VPLDetachableThreadHandle_t handle = VPLTHREAD_INVALID;
        std::atomic<bool> done{false};
    };
    // Thread argument: the new thread frees it, or queueResolve does when the thread could not be
    // created.
    struct ResolveStart {
        VPLmDNSImpl* self;
        ResolveThread* thread;
    };

    void browse_reply(const BrowseResult& r);
    void queueResolve(std::unique_ptr<ResolveContext> ctx);
    static void* serviceResolveThreadFn(void* arg);
    void serviceResolve(ResolveContext* ctx);
    void resolve_reply(ResolveContext* ctx, const ResolveResult& r);
    int query_reply(const RecordResult& r);
    int verifyByResolving(const VPLmDNS_ServiceInfo& record);
    int waitForAnswer(Request* ref, const std::string& what);
    int startSelect(int fd);
    int createNotifyPipe();

    // Keeps the backend alive for as long as the browser, even if SetBackend installs another one
    // meanwhile.
    std::shared_ptr<Backend> backend_ = GetBackend();
    // Filled before the discovery thread starts and cleared after it is joined; in between that
    // thread is the one that uses it, so there is no lock.
    std::list<std::unique_ptr<Request>> browseRefs_;
    // Set by a stop, and by the discovery thread itself when a browse request fails.
    std::atomic<bool> stop_{false};
    bool notifyPipeReady_ = false;
    // Read end, write end. The byte written by a stop is never read, so the read end stays
    // readable and a single write wakes the discovery thread and the resolve threads together.
    int notifyPipe_[2] = {-1, -1};

    // Resolve work: contexts waiting for a thread, and the threads.
    mutable std::mutex resolveMutex_;
    std::deque<std::unique_ptr<ResolveContext>> pendingResolves_;
    std::list<std::unique_ptr<ResolveThread>> resolveThreads_;
    // Threads still taking work, guarded by resolveMutex_. It can be lower than the size of
    // resolveThreads_, where finished threads stay until they are joined.
    int activeResolveThreads_ = 0;
};

static VPLmDNSImpl* g_discovery = nullptr; // guarded by DiscoveryLock()

// ---- start ------------------------------------------------------------------

int VPLmDNSImpl::createNotifyPipe()
{
    if (::pipe(notifyPipe_) != 0) {
        // Saved first, because the trace call may change errno.
        int err = errno;
        MDNS_WARN("Failed to create notify pipe: %s(%d)", std::strerror(err), err);
        notifyPipe_[0] = notifyPipe_[1] = -1;
        return -1;
    }
    // Both ends become non-blocking, so the write in stopDiscovery cannot hang on a full pipe.
    for (int end = 0; end < 2; ++end) {
        int flags = ::fcntl(notifyPipe_[end], F_GETFL);
        if (flags < 0) {
            int err = errno;
            MDNS_WARN("Failed to get flags for end %d of pipe: %s(%d)", end, std::strerror(err), err);
        } else if (::fcntl(notifyPipe_[end], F_SETFL, flags | O_NONBLOCK) != 0) {
            int err = errno;
            MDNS_WARN("Failed to set nonblocking flag for end %d of pipe: %s(%d)", end, std::strerror(err), err);
        } else {
            // This end is ready. The two failure branches do not get here and fall through to the
            // close calls, which give up both ends.
            continue;
        }
        ::close(notifyPipe_[0]);
        ::close(notifyPipe_[1]);
        notifyPipe_[0] = notifyPipe_[1] = -1;
        return -1;
    }
    return 0;
}

// Opens one browse request per type and then the notify pipe; the caller starts the thread after
// that. Returns 0, VPL_ERR_MDNS_NOT_RUNNING, VPL_ERR_FAIL or, when the pipe fails, -1. After a
// failure the caller deletes the browser.
int VPLmDNSImpl::startDiscovery(const std::vector<std::string>& types)
{
    for (const std::string& type : types) {
        std::unique_ptr<Request> ref;
        // Interface 0 and an empty domain put no limit on where to look. The handler captures
        // this, so the request has to be released before the browser is gone.
        int err = backend_->browse(&ref, 0, type, "", [this](const BrowseResult& r) { browse_reply(r); });
        if (err != kErrNone || !ref) {
            int rv = VPL_ERR_FAIL;
            if (err == kErrServiceNotRunning) {
                MDNS_WARN("mDNS daemon is not running");
                rv = VPL_ERR_MDNS_NOT_RUNNING;
            } else {
                MDNS_ERR("Unexpected service registering error: %d returned as VPL error: %d", err, VPL_ERR_FAIL);
            }
            // One failing type fails the whole start: the requests already opened for earlier
            // types are released.
            browseRefs_.clear();
            return rv;
        }
        MDNS_INFO("Browsing %s", type.c_str());
        browseRefs_.push_back(std::move(ref));
    }
    stop_ = false;
    if (createNotifyPipe() != 0) {
        MDNS_ERR("Failed to initialize notification pipe.");
        return -1;
    }
    // Set once both ends are open; stopDiscovery and the destructor touch the pipe on the strength
    // of this flag.
    notifyPipeReady_ = true;
    return 0;
}

// ---- the discovery thread ---------------------------------------------------

void* VPLmDNSImpl::serviceDiscoverThreadFn(void* arg)
{
    VPLmDNSImpl* self = static_cast<VPLmDNSImpl*>(arg);
    if (self->browseRefs_.empty()) {
        MDNS_ERR("DNSServiceRef not found, please ensure the InitDiscovery() has finished successfully");
        return nullptr;
    }
    std::vector<VPLSocket_poll__t> fds;
    while (!self->stop_) {
        fds.clear();
        // The descriptors go in list order with the notify pipe last, so the index i below walks
        // the requests and fds in step.
        for (const auto& ref : self->browseRefs_)
            fds.push_back({ref->fd(), VPLSOCKET_POLL_RDNORM, 0});
        fds.push_back({self->notifyPipe_[0], VPLSOCKET_POLL_RDNORM, 0});
        int n = VPLSocket_Poll(fds.data(), (int)fds.size(), (VPLTime_t)kStopCheckIntervalMs * 1000);
        if (n < 0) {
            int err = n == VPL_ERR_INTR ? EINTR : EBADF;
            MDNS_ERR("select returned %d: %s", -1, std::strerror(err));
            if (err == EINTR)
                continue;
            break;
        }
        // The flag is looked at again after the wait, so results that arrive together with a stop
        // are not processed.
        if (n == 0 || self->stop_)
            continue;
        size_t i = 0;
        for (const auto& ref : self->browseRefs_) {
            if (fds[i++].revents & (VPLSOCKET_POLL_RDNORM | VPLSOCKET_POLL_HUP | VPLSOCKET_POLL_ERR)) {
                // Runs browse_reply on this thread for the results that are waiting.
                int err = ref->process();
                if (err != kErrNone) {
                    MDNS_ERR("DNSServiceProcessResult returned %d\n", err);
                    // Ends this loop and also the resolve threads. No byte is written to the pipe
                    // here, so they notice at their next wake-up, within 500 ms.
                    self->stop_ = true;
                    // A bad reference means that the connection to the daemon is lost. The browser
                    // stays in g_discovery, and a new start gets VPL_ERR_BUSY, until StopDiscovery
                    // is called from a thread that is not one of the browser's own.
                    if (err == kErrBadReference && self->onSystemError)
                        self->onSystemError();
                    break;
                }
            }
        }
    }
    return nullptr;
}

// Runs inside process() on the discovery thread. A removal needs no network traffic and is done
// here; an addition has to wait for answers, which would hold up the other browse requests, so it
// is queued.
void VPLmDNSImpl::browse_reply(const BrowseResult& r)
{
    if (r.error != kErrNone) {
        MDNS_ERR("Unexpected service browse error: %d", r.error);
        return;
    }
    if (stop_)
        return;
    if (!(r.flags & kFlagAdd)) {
        MutexAutoLock lock(DiscoveredListLock());
        for (auto it = services.begin(); it != services.end(); ++it) {
            // The interface is part of the key: an instance that disappears from interface 2 keeps
            // its entry for interface 3. An instance that is not listed causes no callback.
            if (it->name == r.name && it->interfaceIndex == r.interfaceIndex) {
                // Copied because the erase destroys the entry and the callback still needs its
                // contents. The erase also invalidates the iterator, hence the break below.
                VPLmDNS_ServiceInfo removed = *it;
                services.erase(it);
                if (onChange)
                    onChange(VPLMDNS_SERVICE_REMOVED, &removed);
                MDNS_INFO("Service removed.  Name: %s  Type: %s  Domain: %s  Interface: %d", r.name.c_str(),
                          r.type.c_str(), r.domain.c_str(), static_cast<int>(r.interfaceIndex));
                break;
            }
        }
        return;
    }
    auto ctx = std::make_unique<ResolveContext>();
    ctx->info.name = r.name;
    ctx->info.type = r.type;
    ctx->info.interfaceIndex = r.interfaceIndex;
    ctx->domain = r.domain;
    queueResolve(std::move(ctx));
}

// ---- resolving --------------------------------------------------------------

void VPLmDNSImpl::queueResolve(std::unique_ptr<ResolveContext> ctx)
{
    // Held to the end of the method, so a new thread cannot look at the queue before the counter
    // and the list include it.
    std::lock_guard<std::mutex> lock(resolveMutex_);
    // Threads that have finished are joined here, so the list stays short.
    for (auto it = resolveThreads_.begin(); it != resolveThreads_.end();) {
        if ((*it)->done) {
            // The join is short: done is set under resolveMutex_, and seeing it here means that
            // the thread has already released that mutex and has nothing left to do but return.
            VPLDetachableThread_Join(&(*it)->handle);
            it = resolveThreads_.erase(it);
        } else {
            ++it;
        }
    }
    // Counts the waiting instances, not those being resolved. With 1024 waiting, the next one is
    // logged and dropped.
    if (pendingResolves_.size() >= kMaxPendingResolves) {
        MDNS_ERR("Too many services waiting to be resolved; dropped %s", ctx->info.name.c_str());
        return;
    }
    pendingResolves_.push_back(std::move(ctx));
    // Up to eight threads, one is started per queued instance. Of 20 instances announced at once,
    // eight get a thread and the other 12 are taken by those threads as they become free.
    if (activeResolveThreads_ >= kMaxResolveThreads)
        return; // a running thread takes it

    auto thread = std::make_unique<ResolveThread>();
    VPLThread__attr_t attr;
    VPLThread_AttrInit(&attr);
    VPLThread_AttrSetStackSize(&attr, kThreadStackSize);
    // Not detached, because the thread is joined later, here or in joinResolveThreads.
    VPLThread_AttrSetDetachState(&attr, 0);
    auto* start = new ResolveStart{this, thread.get()};
    int rv = VPLDetachableThread_Create(&thread->handle, &serviceResolveThreadFn, start, &attr);
    VPLThread_AttrDestroy(&attr);
    if (rv != VPL_OK) {
        delete start;
        MDNS_ERR("Failed to create thread with error: %d", rv);
        // Without any thread to take it, the instance is dropped.
        if (activeResolveThreads_ == 0)
            pendingResolves_.clear();
        return;
    }
    // The new thread may already be running, but it blocks on resolveMutex_ until this method
    // returns, so it cannot lower the counter before it is raised.
    ++activeResolveThreads_;
    resolveThreads_.push_back(std::move(thread));
}

void* VPLmDNSImpl::serviceResolveThreadFn(void* arg)
{
    std::unique_ptr<ResolveStart> start(static_cast<ResolveStart*>(arg));
    VPLmDNSImpl* self = start->self;
    for (;;) {
        std::unique_ptr<ResolveContext> ctx;
        {
            std::lock_guard<std::mutex> lock(self->resolveMutex_);
            // The test for an empty queue and the lowering of the counter happen under one lock.
            // queueResolve therefore never counts on a thread that has already decided to leave,
            // and no instance is stranded. After a stop the remaining instances are left for
            // joinResolveThreads to discard.
            if (self->stop_ || self->pendingResolves_.empty()) {
                --self->activeResolveThreads_;
                start->thread->done = true;
                return nullptr;
            }
            ctx = std::move(self->pendingResolves_.front());
            self->pendingResolves_.pop_front();
        }
        // Called without the lock, so the other threads can fetch work and the discovery thread
        // can queue more while this one waits for the network.
        self->serviceResolve(ctx.get());
    }
}

// Waits for the instance's host and port; process() then calls resolve_reply, which asks for the
// address and waits again on the same thread. The request is released on return, before its
// context is freed.
void VPLmDNSImpl::serviceResolve(ResolveContext* ctx)
{
    std::unique_ptr<Request> ref;
    int err = backend_->resolve(&ref, ctx->info.interfaceIndex, ctx->info.name, ctx->info.type, ctx->domain,
                                [this, ctx](const ResolveResult& r) { resolve_reply(ctx, r); });
    if (err != kErrNone || !ref) {
        MDNS_ERR("DNSServiceResolve error: %d", err);
        return;
    }
    // Anything but 0 means a stop or a failed wait, and the instance is given up.
    if (startSelect(ref->fd()) == 0) {
        err = ref->process();
        if (err != kErrNone)
            MDNS_ERR("DNSServiceResolve process result returned %d\n", err);
    }
}

void VPLmDNSImpl::resolve_reply(ResolveContext* ctx, const ResolveResult& r)
{
    if (r.error != kErrNone) {
        MDNS_ERR("Unexpected service resolve error: %d", r.error);
        return;
    }
    ctx->info.host = r.host;
    // Kept in host order: port 8080 is 0x1F90, which a little-endian machine reads as 0x901F until
    // ntohs swaps the bytes.
    ctx->info.port = ntohs(r.portNetworkOrder);
    ctx->info.txt = r.txt;

    std::unique_ptr<Request> ref;
    int err =
        backend_->getAddrInfo(&ref, ctx->info.interfaceIndex, kProtocolIPv4, r.host, [ctx](const AddressResult& a) {
            // An address error is logged and leaves the address fields as they were; the instance
            // still goes on to the list.
            if (a.error != kErrNone) {
                MDNS_ERR("Unexpected get address info error: %d", a.error);
            } else if (a.family == AF_INET6) {
                std::memcpy(ctx->info.ipv6, a.address, 16);
            } else if (a.family == AF_INET) {
                // The raw address bytes, in network order.
                std::memcpy(ctx->info.ipv4, a.address, 4);
            }
        });
    if (err != kErrNone || !ref) {
        MDNS_ERR("DNSServiceGetAddrInfo error: %d", err);
        return;
    }
    if (startSelect(ref->fd()) != 0)
        return;
    err = ref->process();
    if (err != kErrNone) {
        MDNS_ERR("DNSServiceGetAddrInfo process result(IPv4) returned %d\n", err);
        return;
    }
    // The address wait may have taken long enough for a stop to arrive; the list is then left
    // alone.
    if (stop_)
        return;
    MDNS_INFO("New service discovered.  Name: %s  Type: %s Interface: %d", ctx->info.name.c_str(),
              ctx->info.type.c_str(), static_cast<int>(ctx->info.interfaceIndex));
    MutexAutoLock lock(DiscoveredListLock());
    for (auto it = services.begin(); it != services.end(); ++it) {
        // An earlier entry for the same name and interface is replaced, so an instance announced
        // again is not listed twice. It moves to the end of the list, and the callback gets the
        // same event for a new instance as for a renewed one.
        if (it->name == ctx->info.name && it->interfaceIndex == ctx->info.interfaceIndex) {
            services.erase(it);
            break;
        }
    }
    services.push_back(ctx->info);
    if (onChange)
        onChange(VPLMDNS_SERVICE_CHANGED, &ctx->info);
}

// Waits for an answer on a resolve thread. There is no overall time limit: it returns 0 for a
// readable descriptor, VPL_ERR_CANCELED after a stop and VPL_ERR_BADF when the wait fails. An
// interval that passes without an event just leads to another look at stop_.
int VPLmDNSImpl::startSelect(int fd)
{
    for (;;) {
        if (stop_)
            return VPL_ERR_CANCELED;
        int r = WaitReadable(fd, notifyPipe_[0], kStopCheckIntervalMs);
        if (r == 1)
            return 0;
        if (r == 0)
            return VPL_ERR_CANCELED;
        if (r < 0) {
            int err = errno;
            if (err == EINTR)
                continue;
            MDNS_ERR("select returned %d: %s", r, std::strerror(err));
            return VPL_ERR_BADF;
        }
    }
}

// Needs stop_ set and the discovery thread joined; otherwise new threads could be started while
// these are collected.
void VPLmDNSImpl::joinResolveThreads()
{
    std::list<std::unique_ptr<ResolveThread>> threads;
    {
        std::lock_guard<std::mutex> lock(resolveMutex_);
        // The list is moved out so that the joins run without resolveMutex_, which each thread
        // needs once more before it can end.
        threads.swap(resolveThreads_);
    }
    for (auto& t : threads)
        VPLDetachableThread_Join(&t->handle);
    std::lock_guard<std::mutex> lock(resolveMutex_);
    pendingResolves_.clear();
}

// Tells whether the caller is inside a callback on one of the browser's threads. A stop from there
// would wait for itself.
bool VPLmDNSImpl::isOwnThread() const
{
    VPLThread__t self = VPLThread_Self();
    if (discoveryThread != VPLTHREAD_INVALID && pthread_equal(discoveryThread, self))
        return true;
    std::lock_guard<std::mutex> lock(resolveMutex_);
    for (const auto& t : resolveThreads_) {
        if (t->handle != VPLTHREAD_INVALID && pthread_equal(t->handle, self))
            return true;
    }
    return false;
}

// ---- update request ---------------------------------------------------------

int VPLmDNSImpl::query_reply(const RecordResult& r)
{
    if (r.error != kErrNone) {
        MDNS_ERR("Unexpected query record error: %d", r.error);
        return r.error;
    }
    // The record goes back as it was received, since these fields are what identifies it to the
    // backend. The result becomes the outcome of the update request.
    int err = backend_->reconfirmRecord(r.interfaceIndex, r.fullName, r.rrtype, r.rrclass, r.rdata);
    if (err != kErrNone)
        MDNS_ERR("DNSServiceReconfirmRecord error: %d", err);
    return err;
}

// Waits a bounded time for the request's first answer and hands it over. 0
// when it was handed over; VPL_ERR_TIMEOUT when none came (the instance is
// gone, the service hangs).
int VPLmDNSImpl::waitForAnswer(Request* ref, const std::string& what)
{
    VPLTime_t timeout = g_updateTimeout.load();
    // Microseconds to milliseconds, capped at 24 hours so that the value fits an int: 5,000,000
    // becomes 5000, and anything below 1000 becomes 0.
    int timeoutMs = static_cast<int>(std::min<VPLTime_t>(timeout / 1000, 24 * 3600 * 1000));
    int r;
    do {
        // The notify pipe is not watched here. The caller holds DiscoveryLock(), so a stop waits
        // until the answer or the timeout. An interrupted wait starts again with the full
        // interval.
        r = WaitReadable(ref->fd(), -1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r != 1) {
        MDNS_ERR("No answer for %s within %d ms", what.c_str(), timeoutMs);
        return r == 2 ? VPL_ERR_TIMEOUT : VPL_ERR_BADF;
    }
    // The request's handler runs here, on the calling thread.
    int err = ref->process();
    if (err != kErrNone) {
        MDNS_ERR("DNSServiceProcessResult returned %d\n", err);
        return VPL_ERR_FAIL;
    }
    return 0;
}

// For a service that cannot verify a record: the instance is resolved again,
// and when that fails or goes unanswered it is reported removed, as the
// service would have done after a verification.
int VPLmDNSImpl::verifyByResolving(const VPLmDNS_ServiceInfo& record)
{
    bool answered = false;
    bool resolved = false;
    std::unique_ptr<Request> ref;
    int err =
        backend_->resolve(&ref, record.interfaceIndex, record.name, record.type, "local.", [&](const ResolveResult& r) {
            answered = true;
            resolved = r.error == kErrNone;
        });
    if (err == kErrServiceNotRunning) {
        MDNS_WARN("mDNS daemon is not running");
        return VPL_ERR_MDNS_NOT_RUNNING;
    }
    if (err != kErrNone || !ref) {
        MDNS_ERR("DNSServiceResolve error: %d", err);
        return VPL_ERR_FAIL;
    }
    // A timeout is an answer of its own, that the instance is gone. Other failures say nothing
    // about it and leave the list unchanged.
    int rv = waitForAnswer(ref.get(), record.name);
    if (rv != 0 && rv != VPL_ERR_TIMEOUT)
        return rv; // nothing learnt about the instance
    if (answered && resolved)
        return 0;
    MutexAutoLock lock(DiscoveredListLock());
    // Searched again because the list was unlocked during the wait. If the entry has gone
    // meanwhile, nothing is reported a second time.
    for (auto it = services.begin(); it != services.end(); ++it) {
        if (it->name == record.name && it->interfaceIndex == record.interfaceIndex) {
            VPLmDNS_ServiceInfo removed = *it;
            services.erase(it);
            MDNS_INFO("Service removed.  Name: %s  Type: %s  Interface: %d", removed.name.c_str(), removed.type.c_str(),
                      static_cast<int>(removed.interfaceIndex));
            if (onChange)
                onChange(VPLMDNS_SERVICE_REMOVED, &removed);
            break;
        }
    }
    // Success means that the check was carried out, whether the instance was kept or removed.
    return 0;
}

int VPLmDNSImpl::requestBonjourUpdate(const char* serviceName)
{
    VPLmDNS_ServiceInfo record;
    bool found = false;
    {
        MutexAutoLock lock(DiscoveredListLock());
        for (const auto& s : services) {
            if (s.name == serviceName) {
                // Copied so that the list lock is free during the network wait. The first entry
                // with the name is used, even if other interfaces list it too.
                record = s;
                found = true;
                break;
            }
        }
    }
    if (!found) {
        MDNS_ERR("Service %s not found", serviceName);
        return VPL_ERR_NOENT;
    }
    if (!backend_->reconfirms())
        return verifyByResolving(record);
    // The type has to end with a dot already: "Printer" with "_http._tcp." gives
    // "Printer._http._tcp.local.".
    std::string fullName = record.name + "." + record.type + "local.";
    std::unique_ptr<Request> ref;
    // Starts as a failure, so an answer that never reaches query_reply does not count as success.
    int reconfirmed = kErrUnknown;
    int err = backend_->queryRecord(&ref, record.interfaceIndex, fullName, kRRTypeSRV, kRRClassIN,
                                    [this, &reconfirmed](const RecordResult& r) { reconfirmed = query_reply(r); });
    if (err == kErrServiceNotRunning) {
        MDNS_WARN("mDNS daemon is not running");
        return VPL_ERR_MDNS_NOT_RUNNING;
    }
    if (err != kErrNone || !ref) {
        MDNS_ERR("Unexpected query record error: %d returned as VPL error: %d", err, VPL_ERR_FAIL);
        return VPL_ERR_FAIL;
    }
    // The first answer may never come (the instance is gone, the service
    // hangs): wait a bounded time for it.
    int rv = waitForAnswer(ref.get(), fullName);
    if (rv != 0)
        return rv;
    // The record was not handed back for verification: nothing was done.
    return reconfirmed == kErrNone ? 0 : VPL_ERR_FAIL;
}

// ---- stop -------------------------------------------------------------------

int VPLmDNSImpl::stopDiscovery()
{
    // The flag goes first, so a thread woken by the byte finds it set.
    stop_ = true;
    if (!notifyPipeReady_)
        return 0;
    ssize_t n = VPLFile_Write(notifyPipe_[1], "S", 1);
    if (n != 1) {
        MDNS_ERR("Failed to signal the FD: %lu", static_cast<unsigned long>(n < 0 ? 0 : n));
        // The stop still takes effect, since the threads look at the flag every 500 ms.
        return VPL_ERR_PIPE;
    }
    return 0;
}

int VPLmDNSImpl::stopService()
{
    return stopDiscovery();
}

VPLmDNSImpl::~VPLmDNSImpl()
{
    // The threads must have ended by now: they poll this pipe and use the requests released below.
    if (notifyPipeReady_) {
        VPLFile_Close(notifyPipe_[0]);
        VPLFile_Close(notifyPipe_[1]);
    }
    browseRefs_.clear();
    services.clear();
}

// ---- the C interface --------------------------------------------------------

int VPLmDNS_InitDiscovery(const std::vector<std::string>& serviceTypes, VPLmDNS_ServiceChangeCallback onChange,
                          VPLmDNS_SystemErrorCallback onSystemError)
{
    if (serviceTypes.empty()) {
        MDNS_ERR("Protocol list is empty");
        return VPL_ERR_INVALID;
    }
    MutexAutoLock lock(DiscoveryLock());
    if (g_discovery) {
        // One discovery at a time: a second start would lose the first one's
        // threads.
        MDNS_ERR("Discovery is already running");
        return VPL_ERR_BUSY;
    }
    MDNS_INFO("Starting mDNS discovery");
    auto* impl = new VPLmDNSImpl();
    // Not visible to others yet, because DiscoveryLock() is held until the start has succeeded or
    // been undone.
    g_discovery = impl;
    if (onChange)
        impl->onChange = std::move(onChange);
    if (onSystemError)
        impl->onSystemError = std::move(onSystemError);
    int rv = impl->startDiscovery(serviceTypes);
    if (rv == VPL_ERR_MDNS_NOT_RUNNING) {
        // Nothing to browse on a machine without the daemon: not a fault.
        MDNS_WARN("Failed to start discovery with error: %d", rv);
    } else if (rv != 0) {
        MDNS_ERR("Failed to start discovery with error: %d", rv);
    }
    if (rv != 0) {
        // A failed start leaves no browser behind, so a later call can try again.
        delete impl;
        g_discovery = nullptr;
        return rv;
    }
    VPLThread__attr_t attr;
    VPLThread_AttrInit(&attr);
    VPLThread_AttrSetStackSize(&attr, kThreadStackSize);
    VPLThread_AttrSetDetachState(&attr, 0);
    // Created last, because the thread reads the browse requests and the pipe without a lock.
    rv = VPLDetachableThread_Create(&impl->discoveryThread, &VPLmDNSImpl::serviceDiscoverThreadFn, impl, &attr);
    VPLThread_AttrDestroy(&attr);
    if (rv != VPL_OK) {
        MDNS_ERR("Failed to create thread with error: %d", rv);
        delete impl;
        g_discovery = nullptr;
        return rv;
    }
    return 0;
}

void VPLmDNS_StopDiscovery(int join)
{
    (void)join; // the threads are always joined: the browser's state goes next
    MutexAutoLock lock(DiscoveryLock());
    VPLmDNSImpl* impl = g_discovery;
    if (!impl)
        return;
    // Tested before anything is changed, so a refused call leaves the discovery running.
    if (impl->isOwnThread()) {
        MDNS_ERR("Discovery cannot be stopped from its own threads");
        return;
    }
    MDNS_INFO("Stopping mDNS discovery");
    int rv = impl->stopDiscovery();
    if (rv != 0)
        MDNS_ERR("Failed to stop discovery with error: %d", rv);
    // Joined before the resolve threads, because this is the thread that starts them.
    if (impl->discoveryThread != VPLTHREAD_INVALID)
        VPLDetachableThread_Join(&impl->discoveryThread);
    impl->joinResolveThreads();
    delete impl;
    g_discovery = nullptr;
}

void VPLmDNS_StopService(void)
{
    MutexAutoLock lock(ServiceRegistryLock());
    // This process advertises no service; the registry stays empty.
}

int VPLmDNS_RequestBonjourUpdate(const char* serviceName)
{
    if (!serviceName) {
        MDNS_ERR("Service name can't be NULL");
        return VPL_ERR_INVALID;
    }
    MDNS_INFO("Requesting Bonjour update for service: %s", serviceName);
    int rv;
    {
        // Held so that a stop cannot free the browser under the request.
        MutexAutoLock lock(DiscoveryLock());
        if (!g_discovery) {
            MDNS_ERR("Service %s not found", serviceName);
            // Without a running discovery no name is known, so the result is the same as for an
            // unlisted service.
            rv = VPL_ERR_NOENT;
        } else {
            rv = g_discovery->requestBonjourUpdate(serviceName);
        }
    }
    if (rv != 0)
        MDNS_ERR("Failed to request Bonjour update for service: %s error: %d", serviceName, rv);
    return rv;
}

void VPLmDNS_SetBonjourUpdateTimeout(VPLTime_t timeout)
{
    // Applies from the next update request on; a wait in progress keeps the value it read.
    g_updateTimeout.store(timeout);
}
