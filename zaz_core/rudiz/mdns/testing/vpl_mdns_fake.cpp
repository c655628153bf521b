/*
 * Plays the mDNS service in memory: test calls change a shared State, and requests opened through
 * the backend get their answers from it. An answer is not delivered directly but posted to the
 * request's queue, and its handler runs when the owner calls process(). One mutex guards the whole
 * State, and it is held while posting, so the order of locks is State first, then the request's
 * queue. Handlers run with neither lock held and may call the backend again. Requests share
 * ownership of the State, so it lives as long as the last of them.
 */
#include "vpl_mdns_fake.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "vpl_mdns_queue.h"

namespace vplmdns {
namespace {

std::string WithDot(const std::string& s)
{
    // Makes "_orvo._tcp" and "_orvo._tcp." compare equal; an empty string becomes ".".
    return !s.empty() && s.back() == '.' ? s : s + ".";
}

bool SameInstance(const FakeBackend::Service& s, const std::string& name, const std::string& type, uint32_t ifIndex)
{
    // The interface must match exactly; 0 is no wildcard here, unlike in getAddrInfo().
    return s.name == name && WithDot(s.type) == WithDot(type) && s.interfaceIndex == ifIndex;
}

// Drops the instance from the list, if it is there.
void EraseInstance(std::vector<FakeBackend::Service>& list, const std::string& name, const std::string& type,
                   uint32_t ifIndex)
{
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const FakeBackend::Service& s) { return SameInstance(s, name, type, ifIndex); }),
               list.end());
}

} // namespace

class FakeRequest;

struct FakeBackend::State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool running = true;
    bool holdResolves = false;
    bool answerRecords = true;
    bool reconfirms = true;
    std::vector<Service> services; // announced and not withdrawn
    // Instances that disappeared silently. They stay in services too, so until a reconfirmation
    // they still look present.
    std::vector<Service> vanished;
    // Not owned: a request is entered when it is opened and takes itself out in its destructor.
    std::set<FakeRequest*> requests;
    // Counts resolve requests that exist, answered or not; the number falls when one is destroyed,
    // not when its answer arrives.
    int openResolves = 0;
    int maxOpenResolves = 0;
    std::vector<std::string> reconfirmed;

    // The result points into the list, so it holds only while the mutex is held and the list is
    // unchanged.
    const Service* find(const std::vector<Service>& list, const std::string& name, const std::string& type,
                        uint32_t ifIndex) const
    {
        for (const Service& s : list) {
            if (SameInstance(s, name, type, ifIndex))
                return &s;
        }
        return nullptr;
    }
    // This and the next two functions expect the caller to hold the mutex; they do not lock it.
    void browseEvent(const Service& s, bool add);
    static void postBrowse(FakeRequest* r, const Service& s, bool add);
    void answerResolve(FakeRequest* r, const Service& s);
};

class FakeRequest : public QueuedRequest {
public:
    enum Kind { kBrowse, kResolve, kAddress, kRecord };
    FakeRequest(std::shared_ptr<FakeBackend::State> state, Kind kind) : state_(std::move(state)), kind(kind) {}
    // Leaves the set before the base class closes the descriptor, so no later event is posted to a
    // dead request. It takes the State mutex, so a request must not be destroyed by code that
    // already holds it.
    ~FakeRequest() override
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->requests.erase(this);
        if (kind == kResolve)
            --state_->openResolves;
        state_->changed.notify_all();
    }

    std::shared_ptr<FakeBackend::State> state_;
    Kind kind;
    uint32_t interfaceIndex = 0;
    std::string name, type, host;
    // Set once a result is posted, failed or not, so that releasing held resolves does not answer
    // the same request twice.
    bool answered = false;
    std::function<void(const BrowseResult&)> onBrowse;
    std::function<void(const ResolveResult&)> onResolve;
};

void FakeBackend::State::postBrowse(FakeRequest* r, const Service& s, bool add)
{
    BrowseResult b;
    b.flags = add ? kFlagAdd : 0;
    b.interfaceIndex = s.interfaceIndex;
    b.name = s.name;
    b.type = WithDot(s.type);
    b.domain = "local.";
    // The event gets its own copy of the handler and does not refer back to the request.
    auto handler = r->onBrowse;
    r->post([handler, b] {
        handler(b);
        return kErrNone;
    });
}

void FakeBackend::State::browseEvent(const Service& s, bool add)
{
    // Matches by type alone, so a browse hears of instances on every interface.
    for (FakeRequest* r : requests) {
        if (r->kind == FakeRequest::kBrowse && WithDot(r->type) == WithDot(s.type))
            postBrowse(r, s, add);
    }
}

void FakeBackend::State::answerResolve(FakeRequest* r, const Service& s)
{
    ResolveResult res;
    res.interfaceIndex = s.interfaceIndex;
    res.host = s.host;
    // Port 17001 is 0x4269, so its bytes in memory are 0x42, 0x69 on any machine.
    res.portNetworkOrder = htons(s.port);
    res.txt = s.txt;
    auto handler = r->onResolve;
    r->answered = true;
    r->post([handler, res] {
        handler(res);
        return kErrNone;
    });
}

FakeBackend::FakeBackend() : state_(std::make_shared<State>()) {}
FakeBackend::~FakeBackend() = default;

void FakeBackend::setRunning(bool running)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Looked at only when a call comes in; requests already open stay open and can still get
    // results.
    state_->running = running;
}

void FakeBackend::announce(const Service& service)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Replaces an earlier record of the same instance, so a second announcement with a new address
    // leaves one entry. Browses see it as another add, with no removal in between.
    EraseInstance(state_->services, service.name, service.type, service.interfaceIndex);
    state_->services.push_back(service);
    state_->browseEvent(service, true);
}

void FakeBackend::withdraw(const std::string& name, const std::string& type, uint32_t interfaceIndex)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    Service gone;
    gone.name = name;
    gone.type = type;
    gone.interfaceIndex = interfaceIndex;
    EraseInstance(state_->services, name, type, interfaceIndex);
    // The removal is posted even if no such instance was listed, which lets a test send removals
    // the receiver has to ignore.
    state_->browseEvent(gone, false);
}

void FakeBackend::vanish(const std::string& name, const std::string& type, uint32_t interfaceIndex)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    // No browse event is posted here, and an instance that is not announced is ignored.
    if (const Service* s = state_->find(state_->services, name, type, interfaceIndex))
        state_->vanished.push_back(*s);
}

void FakeBackend::holdResolves(bool hold)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->holdResolves = hold;
    if (hold)
        return;
    for (FakeRequest* r : state_->requests) {
        if (r->kind != FakeRequest::kResolve || r->answered)
            continue;
        // A resolve whose instance is not listed stays open and unanswered. Announcing it later
        // does not answer it; another holdResolves(false) after that does.
        if (const Service* s = state_->find(state_->services, r->name, r->type, r->interfaceIndex)) {
            state_->answerResolve(r, *s);
        }
    }
}

void FakeBackend::answerRecordQueries(bool answer)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->answerRecords = answer;
}

void FakeBackend::setReconfirms(bool reconfirms)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->reconfirms = reconfirms;
}

bool FakeBackend::reconfirms() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->reconfirms;
}

void FakeBackend::breakConnection()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    // The code becomes the return value of process() and no handler is called. It queues behind
    // results that already wait, so those are delivered first.
    for (FakeRequest* r : state_->requests)
        r->post([] { return kErrBadReference; });
}

int FakeBackend::openRequests() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return static_cast<int>(state_->requests.size());
}

int FakeBackend::openResolves() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->openResolves;
}

int FakeBackend::maxOpenResolves() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->maxOpenResolves;
}

std::vector<std::string> FakeBackend::reconfirmed() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->reconfirmed;
}

bool FakeBackend::waitForOpenResolves(int n, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    // Tests the current count, not the highest one, so a resolve that closes quickly can be
    // missed; hold resolves first to wait for them reliably.
    return state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return state_->openResolves >= n; });
}

int FakeBackend::browse(std::unique_ptr<Request>* out, uint32_t interfaceIndex, const std::string& type,
                        const std::string&, std::function<void(const BrowseResult&)> handler)
{
    // The lock covers both entering the request and reporting known instances, so a concurrent
    // announce() is seen once, either in the list or as an event. It is still held when *out is
    // assigned, so *out must not already own a request of this backend, whose destructor takes the
    // same mutex.
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->running)
        return kErrServiceNotRunning;
    auto r = std::make_unique<FakeRequest>(state_, FakeRequest::kBrowse);
    r->interfaceIndex = interfaceIndex;
    r->type = type;
    r->onBrowse = std::move(handler);
    state_->requests.insert(r.get());
    // Instances already on the network are reported at once.
    for (const Service& s : state_->services) {
        if (WithDot(s.type) == WithDot(type))
            State::postBrowse(r.get(), s, true);
    }
    *out = std::move(r);
    return kErrNone;
}

int FakeBackend::resolve(std::unique_ptr<Request>* out, uint32_t interfaceIndex, const std::string& name,
                         const std::string& type, const std::string&, std::function<void(const ResolveResult&)> handler)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->running)
        return kErrServiceNotRunning;
    auto r = std::make_unique<FakeRequest>(state_, FakeRequest::kResolve);
    r->interfaceIndex = interfaceIndex;
    r->name = name;
    r->type = type;
    r->onResolve = std::move(handler);
    state_->requests.insert(r.get());
    ++state_->openResolves;
    // Updated under the same lock as the count, so even the briefest overlap is recorded.
    state_->maxOpenResolves = std::max(state_->maxOpenResolves, state_->openResolves);
    state_->changed.notify_all();
    if (!state_->holdResolves) {
        // Has to come before the lookup in services, where a vanished instance is still listed and
        // would get a normal answer. While reconfirmation is supported, that normal answer is what
        // a vanished instance gets.
        if (!state_->reconfirms && state_->find(state_->vanished, name, type, interfaceIndex)) {
            ResolveResult failed;
            failed.interfaceIndex = interfaceIndex;
            // The failure travels in the result: the handler sees the error while process() still
            // returns kErrNone.
            failed.error = kErrUnknown;
            auto handler = r->onResolve;
            r->answered = true;
            r->post([handler, failed] {
                handler(failed);
                return kErrNone;
            });
        } else if (const Service* s = state_->find(state_->services, name, type, interfaceIndex)) {
            state_->answerResolve(r.get(), *s);
        }
    }
    *out = std::move(r);
    return kErrNone;
}

int FakeBackend::getAddrInfo(std::unique_ptr<Request>* out, uint32_t interfaceIndex, uint32_t, const std::string& host,
                             std::function<void(const AddressResult&)> handler)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->running)
        return kErrServiceNotRunning;
    auto r = std::make_unique<FakeRequest>(state_, FakeRequest::kAddress);
    r->interfaceIndex = interfaceIndex;
    r->host = host;
    state_->requests.insert(r.get());
    // Answers from the first listed match only. Without a match the request is still opened and
    // returns kErrNone, but stays silent.
    for (const Service& s : state_->services) {
        if (s.host != host || s.ipv4.empty())
            continue;
        // Interface 0 accepts a match on any interface, and the answer then carries 0 as well, not
        // the interface of the instance.
        if (interfaceIndex != 0 && s.interfaceIndex != interfaceIndex)
            continue;
        AddressResult a;
        a.interfaceIndex = interfaceIndex;
        a.host = host;
        a.family = AF_INET;
        // Text that is not a dotted IPv4 address still produces an answer, with the error set.
        if (inet_pton(AF_INET, s.ipv4.c_str(), a.address) != 1)
            a.error = kErrBadParam;
        r->post([handler, a] {
            handler(a);
            return kErrNone;
        });
        break;
    }
    *out = std::move(r);
    return kErrNone;
}

int FakeBackend::queryRecord(std::unique_ptr<Request>* out, uint32_t interfaceIndex, const std::string& fullName,
                             uint16_t rrtype, uint16_t rrclass, std::function<void(const RecordResult&)> handler)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->running)
        return kErrServiceNotRunning;
    auto r = std::make_unique<FakeRequest>(state_, FakeRequest::kRecord);
    r->interfaceIndex = interfaceIndex;
    r->name = fullName;
    state_->requests.insert(r.get());
    // When switched off, the request opens normally and never gets an answer, which is how a test
    // provokes a timeout.
    if (state_->answerRecords) {
        for (const Service& s : state_->services) {
            // Name "dev" and type "_orvo._tcp" give "dev._orvo._tcp.local.". A vanished instance
            // still matches, since it stays in services.
            if (s.name + "." + WithDot(s.type) + "local." != fullName || s.interfaceIndex != interfaceIndex)
                continue;
            // The data is laid out like an SRV record whatever rrtype asks for: four zero bytes,
            // then for port 17001 the bytes 0x42 and 0x69, then the host as plain text. The
            // explicit length 4 is needed because a string built from the literal alone would end
            // at its first zero.
            RecordResult rec;
            rec.interfaceIndex = interfaceIndex;
            rec.fullName = fullName;
            rec.rrtype = rrtype;
            rec.rrclass = rrclass;
            // Priority, weight, port, then the target host.
            rec.rdata =
                std::string("\0\0\0\0", 4) + static_cast<char>(s.port >> 8) + static_cast<char>(s.port & 0xff) + s.host;
            r->post([handler, rec] {
                handler(rec);
                return kErrNone;
            });
            break;
        }
    }
    *out = std::move(r);
    return kErrNone;
}

int FakeBackend::reconfirmRecord(uint32_t interfaceIndex, const std::string& fullName, uint16_t, uint16_t,
                                 const std::string&)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->running)
        return kErrServiceNotRunning;
    // Refused before anything is noted, so reconfirmed() stays empty in this mode.
    if (!state_->reconfirms)
        return kErrUnsupported;
    // Noted even if the instance has not vanished; in that case nothing else happens.
    state_->reconfirmed.push_back(fullName);
    auto& gone = state_->vanished;
    for (auto it = gone.begin(); it != gone.end(); ++it) {
        if (it->name + "." + WithDot(it->type) + "local." != fullName || it->interfaceIndex != interfaceIndex)
            continue;
        // Copied first, because erase() destroys the entry and invalidates the iterator; the loop
        // must therefore end after this match.
        Service s = *it;
        gone.erase(it);
        EraseInstance(state_->services, s.name, s.type, s.interfaceIndex);
        state_->browseEvent(s, false);
        break;
    }
    return kErrNone;
}

} // namespace vplmdns
