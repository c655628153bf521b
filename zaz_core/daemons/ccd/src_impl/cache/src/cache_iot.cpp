// The signed-in user's IoT server registry and the notice recipients it gives
// the IoT notifier.
#include "cache_iot.h"

#include <vector>

#include "cache_internal.h"
#include "cache_user_hold.h"
#include "ccd_error.h"
#include "iot_notifier.h"
#include "local_servers.h"
#include "log.h"
#include "vpl_trace.h"

namespace {

constexpr uint32_t kMaxPort = 65535;
// The ids of I/O-stream channels; the fixed servers use ids above them.
constexpr uint32_t kFirstChannelId = 1;
constexpr uint32_t kLastChannelId = 100;

bool validPort(uint32_t port)
{
    return port >= 1 && port <= kMaxPort;
}

void writeRecord(CachePlayer* p)
{
    int rv = writeCachedData(p, 0);
    if (rv != 0) {
        LOG_WARN("writeCachedData failed %d", rv);
    }
}

// Sets the entry with the id in the list, or appends one, through fill.
template <typename List, typename GetId, typename Fill>
void setEntry(List* list, uint32_t id, GetId getId, Fill fill)
{
    for (auto& entry : *list) {
        if (getId(entry) == id) {
            fill(entry);
            return;
        }
    }
    fill(*list->Add());
}

// Removes the first entry with the id by moving the last one into its place.
template <typename List, typename GetId>
bool removeEntry(List* list, uint32_t id, GetId getId)
{
    for (int i = 0; i < list->size(); i++) {
        if (getId(list->Get(i)) == id) {
            list->SwapElements(i, list->size() - 1);
            list->RemoveLast();
            return true;
        }
    }
    return false;
}

// Runs change on the user's IoT configuration under the write lock and writes
// the record when change reports 0.
template <typename Change>
int changeIotConfig(Change change)
{
    CacheAutoLock lock;
    CachePlayer* p = nullptr;
    int rv = cache_holdTheUser(lock, CacheHold::Write, &p, kCacheHoldCacheLock);
    if (rv != 0) {
        return rv;
    }
    // The configuration is created when absent.
    rv = change(*p->cachedData.mutable_details()->mutable_iot_configuration());
    if (rv == 0) {
        writeRecord(p);
    }
    return rv;
}

} // namespace

int Cache_RegisterIotCommandServer(uint32_t id, const std::string& ipAddr, uint32_t port,
                                   const std::string& serviceType)
{
    // A port the notifier or a client would cut to 16 bits names another
    // server than the one registered.
    if (!validPort(port)) {
        LOG_ERROR("Port %u of command server %u is not a port number", port, id);
        return CCD_ERROR_PARAMETER;
    }
    return changeIotConfig([&](ccd::IotConfiguration& config) {
        setEntry(
            config.mutable_command_servers(), id, [](const ccd::IotCommandServer& e) { return e.command_id(); },
            [&](ccd::IotCommandServer& e) {
                e.set_command_id(id);
                e.set_ip_addr(ipAddr);
                e.set_port(port);
                e.set_service_type(serviceType);
            });
        return 0;
    });
}

int Cache_RegisterIotIostreamServer(uint32_t id, const std::string& ipAddr, uint32_t port)
{
    if (!validPort(port)) {
        LOG_ERROR("Port %u of I/O-stream server %u is not a port number", port, id);
        return CCD_ERROR_PARAMETER;
    }
    return changeIotConfig([&](ccd::IotConfiguration& config) {
        setEntry(
            config.mutable_iostream_servers(), id, [](const ccd::IotIostreamServer& e) { return e.iostream_id(); },
            [&](ccd::IotIostreamServer& e) {
                e.set_iostream_id(id);
                e.set_ip_addr(ipAddr);
                e.set_port(port);
            });
        return 0;
    });
}

int Cache_RegisterIotIostreamChannel(const std::string& ipAddr, uint32_t port, uint32_t& idOut)
{
    if (!validPort(port)) {
        LOG_ERROR("Port %u of an I/O-stream channel is not a port number", port);
        return CCD_ERROR_PARAMETER;
    }
    return changeIotConfig([&](ccd::IotConfiguration& config) {
        const auto& servers = config.iostream_servers();
        for (uint32_t id = kFirstChannelId; id <= kLastChannelId; id++) {
            bool taken = false;
            for (const ccd::IotIostreamServer& e : servers) {
                taken = taken || e.iostream_id() == id;
            }
            if (taken) {
                continue;
            }
            ccd::IotIostreamServer* e = config.add_iostream_servers();
            e->set_iostream_id(id);
            e->set_ip_addr(ipAddr);
            e->set_port(port);
            idOut = id;
            return 0;
        }
        return CCD_ERROR_LIMIT_REACHED;
    });
}

int Cache_UnregisterIotCommandServer(uint32_t id)
{
    return changeIotConfig([&](ccd::IotConfiguration& config) {
        return removeEntry(config.mutable_command_servers(), id,
                           [](const ccd::IotCommandServer& e) { return e.command_id(); })
                   ? 0
                   : CCD_ERROR_NOT_FOUND;
    });
}

int Cache_UnregisterIotIostreamServer(uint32_t id)
{
    return changeIotConfig([&](ccd::IotConfiguration& config) {
        return removeEntry(config.mutable_iostream_servers(), id,
                           [](const ccd::IotIostreamServer& e) { return e.iostream_id(); })
                   ? 0
                   : CCD_ERROR_NOT_FOUND;
    });
}

int Cache_GetIotIostreamServer(uint32_t id, ccd::IotIostreamServer& out)
{
    CacheAutoLock lock;
    CachePlayer* p = nullptr;
    int rv = cache_holdTheUser(lock, CacheHold::Read, &p, kCacheHoldCacheLock);
    if (rv != 0) {
        return rv;
    }
    for (const ccd::IotIostreamServer& e : p->details().iot_configuration().iostream_servers()) {
        if (e.iostream_id() == id) {
            out.CopyFrom(e);
            return 0;
        }
    }
    return CCD_ERROR_NOT_FOUND;
}

int LocalServers_RefreshIotNoticeRecipients(void)
{
    std::vector<IotNotifier::Recipient> recipients;
    {
        CacheAutoLock lock;
        CachePlayer* p = nullptr;
        int rv = cache_holdTheUser(lock, CacheHold::Read, &p, kCacheHoldCacheLock);
        if (rv != 0) {
            return rv;
        }
        const auto& servers = p->details().iot_configuration().notification_servers();
        LOG_DEBUG("Found %d IoT Notice recipients", servers.size());
        for (const ccd::IotNotificationServer& s : servers) {
            // Cut to 16 bits, such a port would send the notices elsewhere.
            if (!validPort(s.port())) {
                LOG_WARN("IoT notice recipient %u has port %u; left out", s.notification_id(), s.port());
                continue;
            }
            recipients.push_back(IotNotifier::Recipient{s.ip_addr(), (uint16_t)s.port()});
        }
    }
    return LocalServers_GetIotNotifier()->SetRecipients(recipients);
}
