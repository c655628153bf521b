// The mDNS backend over the Avahi daemon's client library. Avahi calls back on
// its own poll thread; each result is queued on its request and handed over
// when discovery processes that request.
#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include "vpl_mdns_backend.h"
#include "vpl_mdns_queue.h"

namespace vplmdns {
namespace {

// Discovery works with names that end in a dot, Avahi with names that do not. "local" becomes
// "local.", "local." stays as it is, and null or an empty text becomes ".".
std::string WithDot(const char* s)
{
    std::string out = s ? s : "";
    if (out.empty() || out.back() != '.')
        out += '.';
    return out;
}

// Removes one trailing dot at most, for names on their way to Avahi.
std::string WithoutDot(const std::string& s)
{
    return !s.empty() && s.back() == '.' ? s.substr(0, s.size() - 1) : s;
}

// Discovery uses 0 for no particular interface, where Avahi has a negative constant. The callbacks
// convert back by turning a negative index into 0.
AvahiIfIndex Interface(uint32_t index)
{
    return index == 0 ? AVAHI_IF_UNSPEC : static_cast<AvahiIfIndex>(index);
}

// The distinction matters to discovery: a service that is not running is a mild failure at the
// start, while a bad reference is reported as a system error.
int FromAvahi(int error)
{
    switch (error) {
    case AVAHI_ERR_NO_DAEMON:
    case AVAHI_ERR_DBUS_ERROR:
        return kErrServiceNotRunning;
    case AVAHI_ERR_DISCONNECTED:
        return kErrBadReference;
    default:
        return kErrUnknown;
    }
}

class AvahiBackend;

// One Avahi object (browser or resolver) and the results it produced.
class AvahiRequest : public QueuedRequest {
public:
    // The backend is held as a bare pointer and must outlive the request; discovery ensures this
    // by keeping its own shared reference.
    explicit AvahiRequest(AvahiBackend* backend) : backend_(backend) {}
    ~AvahiRequest() override;

    std::function<void()> release; // frees the Avahi object; poll lock held
    // Of these four handlers, the method that opens the request sets the one for its kind.
    std::function<void(const BrowseResult&)> onBrowse;
    std::function<void(const ResolveResult&)> onResolve;
    std::function<void(const AddressResult&)> onAddress;
    std::function<void(const RecordResult&)> onRecord;

private:
    AvahiBackend* backend_;
};

// One client connection and one poll thread serve the requests of this backend. Avahi runs its
// callbacks with the poll lock held, so other threads take that lock to create or free Avahi
// objects, and the callbacks merely queue results.
class AvahiBackend : public Backend {
public:
    ~AvahiBackend() override
    {
        // The thread is stopped first so that no callback runs during the clean-up. The client
        // goes before the poll object it was created on.
        if (poll_)
            avahi_threaded_poll_stop(poll_);
        if (client_)
            avahi_client_free(client_);
        if (poll_)
            avahi_threaded_poll_free(poll_);
    }

    int browse(std::unique_ptr<Request>* out, uint32_t interfaceIndex, const std::string& type,
               const std::string& domain, std::function<void(const BrowseResult&)> handler) override
    {
        auto req = std::make_unique<AvahiRequest>(this);
        req->onBrowse = std::move(handler);
        return open(out, std::move(req), [&](AvahiRequest* r) -> int {
            AvahiServiceBrowser* b =
                avahi_service_browser_new(client_, Interface(interfaceIndex), AVAHI_PROTO_INET, type.c_str(),
                                          domain.empty() ? nullptr : WithoutDot(domain).c_str(),
                                          static_cast<AvahiLookupFlags>(0), &BrowseCallback, r);
            // Read while open still holds the poll lock, so the error belongs to the call just
            // made.
            if (!b)
                return FromAvahi(avahi_client_errno(client_));
            // Kept for forget, which frees the browser under the poll lock.
            r->release = [b] { avahi_service_browser_free(b); };
            return kErrNone;
        });
    }

    int resolve(std::unique_ptr<Request>* out, uint32_t interfaceIndex, const std::string& name,
                const std::string& type, const std::string& domain,
                std::function<void(const ResolveResult&)> handler) override
    {
        auto req = std::make_unique<AvahiRequest>(this);
        req->onResolve = std::move(handler);
        return open(out, std::move(req), [&](AvahiRequest* r) -> int {
            // AVAHI_LOOKUP_NO_ADDRESS limits the answer to host, port and TXT data, as discovery
            // asks for the address separately. The strings made by WithoutDot are temporaries that
            // last until this call returns.
            AvahiServiceResolver* s = avahi_service_resolver_new(
                client_, Interface(interfaceIndex), AVAHI_PROTO_INET, name.c_str(), WithoutDot(type).c_str(),
                domain.empty() ? nullptr : WithoutDot(domain).c_str(), AVAHI_PROTO_INET, AVAHI_LOOKUP_NO_ADDRESS,
                &ResolveCallback, r);
            if (!s)
                return FromAvahi(avahi_client_errno(client_));
            r->release = [s] { avahi_service_resolver_free(s); };
            return kErrNone;
        });
    }

    int getAddrInfo(std::unique_ptr<Request>* out, uint32_t interfaceIndex, uint32_t, const std::string& host,
                    std::function<void(const AddressResult&)> handler) override
    {
        auto req = std::make_unique<AvahiRequest>(this);
        req->onAddress = std::move(handler);
        return open(out, std::move(req), [&](AvahiRequest* r) -> int {
            // IPv4 is requested whatever protocol the caller passes; that parameter is unnamed and
            // unused.
            AvahiHostNameResolver* h = avahi_host_name_resolver_new(
                client_, Interface(interfaceIndex), AVAHI_PROTO_INET, WithoutDot(host).c_str(), AVAHI_PROTO_INET,
                static_cast<AvahiLookupFlags>(0), &AddressCallback, r);
            if (!h)
                return FromAvahi(avahi_client_errno(client_));
            r->release = [h] { avahi_host_name_resolver_free(h); };
            return kErrNone;
        });
    }

    int queryRecord(std::unique_ptr<Request>* out, uint32_t interfaceIndex, const std::string& fullName,
                    uint16_t rrtype, uint16_t rrclass, std::function<void(const RecordResult&)> handler) override
    {
        auto req = std::make_unique<AvahiRequest>(this);
        req->onRecord = std::move(handler);
        return open(out, std::move(req), [&](AvahiRequest* r) -> int {
            // Avahi takes the class before the type, the reverse of this method's parameters. Both
            // are 16-bit numbers, so the compiler would not notice a swap.
            AvahiRecordBrowser* b = avahi_record_browser_new(client_, Interface(interfaceIndex), AVAHI_PROTO_INET,
                                                             WithoutDot(fullName).c_str(), rrclass, rrtype,
                                                             static_cast<AvahiLookupFlags>(0), &RecordCallback, r);
            if (!b)
                return FromAvahi(avahi_client_errno(client_));
            r->release = [b] { avahi_record_browser_free(b); };
            return kErrNone;
        });
    }

    // The Avahi daemon keeps its cache fresh on its own and offers its
    // clients no way to ask for a record to be verified again: discovery
    // resolves the instance again instead.
    int reconfirmRecord(uint32_t, const std::string&, uint16_t, uint16_t, const std::string&) override
    {
        return kErrUnsupported;
    }
    // Sends an update request down the path that resolves the instance again, without a record
    // query.
    bool reconfirms() const override { return false; }

    void forget(AvahiRequest* r)
    {
        // Called by the request's destructor. With the poll lock held no callback is running, and
        // once release has freed the Avahi object none can reach the request again. The lock order
        // is mutex_, then the poll lock, as in open.
        std::lock_guard<std::mutex> lock(mutex_);
        if (poll_)
            avahi_threaded_poll_lock(poll_);
        // Empty when the Avahi object was never created; the erase below then finds nothing to
        // remove either.
        if (r->release)
            r->release();
        requests_.erase(r);
        if (poll_)
            avahi_threaded_poll_unlock(poll_);
    }

private:
    template <typename Make>
    int open(std::unique_ptr<Request>* out, std::unique_ptr<AvahiRequest> req, Make make)
    {
        if (!req->valid())
            return kErrUnknown;
        // On an early return this lock is released before req is destroyed, because req is a
        // parameter and the lock a local. That order matters: the request's destructor calls
        // forget, which takes mutex_ again.
        std::lock_guard<std::mutex> lock(mutex_);
        // Comes before the poll lock, since it may create or replace poll_.
        int err = connect();
        if (err != kErrNone)
            return err;
        // Held until the request is registered, so its first callback, or a failure of the client,
        // cannot come in between. The request's address is what Avahi hands back to the callbacks;
        // moving the unique_ptr does not change it.
        avahi_threaded_poll_lock(poll_);
        err = make(req.get());
        if (err == kErrNone)
            requests_.insert(req.get());
        avahi_threaded_poll_unlock(poll_);
        if (err != kErrNone)
            return err;
        *out = std::move(req);
        return kErrNone;
    }

    // Connects on first use, and again after the daemon went away once every
    // request of the old connection is released. mutex_ held.
    int connect()
    {
        // Avahi objects belong to their client, so the old client can be freed only when no
        // request is left. Until then new requests get kErrBadReference.
        if (client_ && failed_ && requests_.empty()) {
            avahi_threaded_poll_stop(poll_);
            avahi_client_free(client_);
            avahi_threaded_poll_free(poll_);
            client_ = nullptr;
            poll_ = nullptr;
        }
        if (client_)
            return failed_ ? kErrBadReference : kErrNone;
        poll_ = avahi_threaded_poll_new();
        if (!poll_)
            return kErrUnknown;
        int error = 0;
        // Cleared before the client is created, because ClientCallback may run inside that call
        // and set it again.
        failed_ = false;
        // No flags: with no daemon running the creation fails at once and does not wait for one to
        // appear.
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), static_cast<AvahiClientFlags>(0), &ClientCallback,
                                   this, &error);
        if (!client_ || avahi_threaded_poll_start(poll_) < 0) {
            // Noted before the client is freed. It separates a poll thread that did not start,
            // which gives kErrUnknown, from a client that could not be created, where Avahi's
            // error tells why.
            const bool created = client_ != nullptr;
            if (client_)
                avahi_client_free(client_);
            avahi_threaded_poll_free(poll_);
            client_ = nullptr;
            poll_ = nullptr;
            return created ? kErrUnknown : FromAvahi(error);
        }
        return kErrNone;
    }

    // Poll thread (or inside avahi_client_new).
    static void ClientCallback(AvahiClient*, AvahiClientState state, void* userdata)
    {
        auto* self = static_cast<AvahiBackend*>(userdata);
        if (state != AVAHI_CLIENT_FAILURE)
            return;
        self->failed_ = true;
        // Each open request gets an entry with kErrBadReference, so whoever waits on one is woken
        // and learns of the loss. The set can be walked without mutex_, because changes to it also
        // need the poll lock.
        for (AvahiRequest* r : self->requests_)
            r->post([] { return kErrBadReference; });
    }

    static void BrowseCallback(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol, AvahiBrowserEvent event,
                               const char* name, const char* type, const char* domain, AvahiLookupResultFlags,
                               void* userdata)
    {
        // Runs on the poll thread, so it copies the answer and queues it; the handler runs later
        // on the thread that processes the request.
        auto* r = static_cast<AvahiRequest*>(userdata);
        BrowseResult b;
        b.interfaceIndex = interface < 0 ? 0 : static_cast<uint32_t>(interface);
        switch (event) {
        case AVAHI_BROWSER_NEW:
            b.flags = kFlagAdd;
            break;
        case AVAHI_BROWSER_REMOVE:
            // A removal is a result without kFlagAdd, which is how browse_reply recognises it.
            break;
        case AVAHI_BROWSER_FAILURE:
            b.error = kErrUnknown;
            break;
        default:
            return; // end of the cached answers: nothing to report
        }
        b.name = name ? name : "";
        b.type = WithDot(type);
        b.domain = WithDot(domain);
        // The queued task owns copies of the handler and the result, as Avahi's strings are valid
        // during the callback alone.
        auto handler = r->onBrowse;
        r->post([handler, b] {
            handler(b);
            return kErrNone;
        });
    }

    static void ResolveCallback(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                                const char*, const char*, const char*, const char* hostName, const AvahiAddress*,
                                uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* userdata)
    {
        auto* r = static_cast<AvahiRequest*>(userdata);
        ResolveResult res;
        res.interfaceIndex = interface < 0 ? 0 : static_cast<uint32_t>(interface);
        if (event == AVAHI_RESOLVER_FOUND) {
            res.host = WithDot(hostName);
            // Avahi gives the port in host order; the result carries it in network order, and
            // resolve_reply converts it back.
            res.portNetworkOrder = htons(port);
            // The first call, without a buffer, returns the size needed; the second fills it. Each
            // string is stored after a length byte, so "path=/a" takes 8 bytes.
            size_t size = avahi_string_list_serialize(txt, nullptr, 0);
            res.txt.resize(size);
            if (size)
                avahi_string_list_serialize(txt, res.txt.data(), size);
        } else {
            res.error = kErrUnknown;
        }
        auto handler = r->onResolve;
        r->post([handler, res] {
            handler(res);
            return kErrNone;
        });
    }

    static void AddressCallback(AvahiHostNameResolver*, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                                const char* name, const AvahiAddress* a, AvahiLookupResultFlags, void* userdata)
    {
        auto* r = static_cast<AvahiRequest*>(userdata);
        AddressResult res;
        res.interfaceIndex = interface < 0 ? 0 : static_cast<uint32_t>(interface);
        res.host = WithDot(name);
        // The address is looked at after a successful lookup alone. Whatever fits neither family
        // is passed on as an error.
        if (event == AVAHI_RESOLVER_FOUND && a && a->proto == AVAHI_PROTO_INET) {
            res.family = AF_INET;
            std::memcpy(res.address, &a->data.ipv4.address, 4);
        } else if (event == AVAHI_RESOLVER_FOUND && a && a->proto == AVAHI_PROTO_INET6) {
            res.family = AF_INET6;
            std::memcpy(res.address, a->data.ipv6.address, 16);
        } else {
            res.error = kErrUnknown;
        }
        auto handler = r->onAddress;
        r->post([handler, res] {
            handler(res);
            return kErrNone;
        });
    }

    static void RecordCallback(AvahiRecordBrowser*, AvahiIfIndex interface, AvahiProtocol, AvahiBrowserEvent event,
                               const char* name, uint16_t clazz, uint16_t type, const void* rdata, size_t size,
                               AvahiLookupResultFlags, void* userdata)
    {
        auto* r = static_cast<AvahiRequest*>(userdata);
        RecordResult res;
        if (event == AVAHI_BROWSER_NEW) {
            res.interfaceIndex = interface < 0 ? 0 : static_cast<uint32_t>(interface);
            res.fullName = WithDot(name);
            res.rrclass = clazz;
            res.rrtype = type;
            // The length is given explicitly because record data is binary and may contain zero
            // bytes.
            res.rdata.assign(static_cast<const char*>(rdata), size);
        } else if (event == AVAHI_BROWSER_FAILURE) {
            res.error = kErrUnknown;
        } else {
            // Removals and end-of-cache events queue nothing, so a caller waiting for the record
            // goes on waiting.
            return;
        }
        auto handler = r->onRecord;
        r->post([handler, res] {
            handler(res);
            return kErrNone;
        });
    }

    // Guards the connection and the set of requests. Callbacks must not take it: connect stops the
    // poll thread while holding it and would wait for such a callback forever.
    std::mutex mutex_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    // Atomic because the poll thread sets it while connect reads it without the poll lock.
    std::atomic<bool> failed_{false};
    // Not owned. Changed with both mutex_ and the poll lock held, so holding either one is enough
    // to read it.
    std::set<AvahiRequest*> requests_;
};

AvahiRequest::~AvahiRequest()
{
    // Done in the destructor's body, while the queue in the base class still exists for a callback
    // that is just finishing.
    backend_->forget(this);
}

std::mutex g_backendMutex;
std::shared_ptr<Backend> g_backend;

} // namespace

void SetBackend(std::shared_ptr<Backend> backend)
{
    std::lock_guard<std::mutex> lock(g_backendMutex);
    // A running discovery keeps the backend it started with; the new one serves the next. After a
    // null pointer, GetBackend creates the Avahi backend again.
    g_backend = std::move(backend);
}

std::shared_ptr<Backend> GetBackend()
{
    std::lock_guard<std::mutex> lock(g_backendMutex);
    // Created on first use. This does not contact the daemon yet; the first request does.
    if (!g_backend)
        g_backend = std::make_shared<AvahiBackend>();
    return g_backend;
}

} // namespace vplmdns
