// The signed-in user's storage session for the cloud resources, the
// component-id cache of the reads and the per-path upload lock.
#include "cloud_storage.h"

#include <cinttypes>
#include <functional>
#include <sstream>

#include "cache.h"
#include "cache_monitor.h"
#include "cache_player.h"
#include "ccd_error.h"
#include "ccd_util.h"
#include "handler_iot.h"
#include "log.h"
#include "query.h"
#include "virtual_device.h"

namespace HttpSvc {
namespace Ccd {

const std::string kCloudFileCategory = "dd";

namespace {
constexpr size_t kCompIdCacheCapacity = 4096;
const char kIotFilesName[] = "IoT Files";
} // namespace

int GetVcsSessionAndDatasetId(VcsSession& session, uint64_t& datasetId)
{
    session.clear();
    datasetId = 0;
    if (Cache_ThreadHasLock()) {
        LOG_ERROR("!Cache_ThreadHasLock()");
    }
    uint64_t signedIn = 0;
    uint32_t activationId = 0;
    int rv = HttpSvc::Ccd::RestSignedInUser(signedIn, activationId);
    if (rv != 0) {
        return rv;
    }
    CacheItemMask datasets;
    datasets.items[0] = true;
    rv = CacheMonitor_UpdateIfNeeded(activationId, datasets);
    if (rv != 0) {
        LOG_ERROR("CacheMonitor_UpdateIfNeeded failed. rv:%d", rv);
        return rv;
    }
    CacheAutoLock lock;
    rv = lock.LockForRead();
    if (rv < 0) {
        LOG_ERROR("autoLock.LockForRead():%d", rv);
        return rv;
    }
    CachePlayer* user = cache_getUserByActivationId(activationId);
    if (user == nullptr) {
        LOG_ERROR("activationId %u no longer valid", activationId);
        return CCD_ERROR_NOT_SIGNED_IN;
    }
    const uint64_t userId = user->user_id();
    std::ostringstream prefix;
    rv = Query_GetUrlPrefix(prefix, ccd::INFRA_HTTP_SERVICE_VCS, true, &user->cachedData.summary());
    if (rv != 0) {
        LOG_ERROR("CCDIGetInfraHttpInfo(%" PRIu64 ") failed: %d", userId, rv);
        return rv;
    }
    VsdsSessionInfo vsds;
    rv = Cache_GetSessionForVsdsCommon(&userId, 0, vsds);
    if (rv != 0) {
        LOG_ERROR("Cache_GetSessionForVsdsByUser(%" PRIu64 ") failed: %d", userId, rv);
        return rv;
    }
    const rudiz::vsDirectory::DatasetDetail* iot =
        Util_FindDatasetByNameAndType(user->details().datasets(), kIotFilesName, rudiz::vsDirectory::IOT_FILES);
    if (iot == nullptr) {
        LOG_WARN("User(%" PRIu64 ") does not have IoT dataset.", userId);
        return CCD_ERROR_DATASET_MISSING;
    }
    session.userId = userId;
    session.deviceId = VirtualDevice_GetDeviceId();
    session.urlPrefix = prefix.str();
    session.sessionHandle = (int64_t)vsds.sessionHandle;
    session.serviceTicket = vsds.serviceTicket;
    datasetId = iot->datasetid();
    return 0;
}

int CloudSession(VcsSession& session, std::string& detail)
{
    uint64_t iotDatasetId = 0;
    int rv = GetVcsSessionAndDatasetId(session, iotDatasetId);
    if (rv != 0) {
        detail = "GetVcsSessionAndDatasetId:" + std::to_string(rv);
        LOG_ERROR("%s", detail.c_str());
        return CCD_ERROR_REST_REMOTE_UNREACHABLE;
    }
    return 0;
}

uint64_t CloudLeadingU64(const std::string& text)
{
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + (uint64_t)(c - '0');
    }
    return value;
}

bool CloudAllDigits(const std::string& text)
{
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// ---- component-id cache ------------------------------------------------------

size_t CloudCompIdCache::KeyHash::operator()(const Key& k) const
{
    return std::hash<std::string>()(k.second) ^ (std::hash<uint64_t>()(k.first) * 0x9e3779b97f4a7c15ULL);
}

bool CloudCompIdCache::Find(uint64_t datasetId, const std::string& path, uint64_t& compId)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = index.find(Key(datasetId, path));
    if (it == index.end()) {
        return false;
    }
    order.splice(order.begin(), order, it->second);
    compId = it->second->second;
    return true;
}

void CloudCompIdCache::Put(uint64_t datasetId, const std::string& path, uint64_t compId)
{
    std::lock_guard<std::mutex> lock(mutex);
    Key key(datasetId, path);
    auto it = index.find(key);
    if (it != index.end()) {
        it->second->second = compId;
        order.splice(order.begin(), order, it->second);
        return;
    }
    order.emplace_front(key, compId);
    index.emplace(std::move(key), order.begin());
    while (order.size() > capacity) {
        index.erase(order.back().first);
        order.pop_back();
    }
}

void CloudCompIdCache::Erase(uint64_t datasetId, const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = index.find(Key(datasetId, path));
    if (it != index.end()) {
        order.erase(it->second);
        index.erase(it);
    }
}

size_t CloudCompIdCache::Size()
{
    std::lock_guard<std::mutex> lock(mutex);
    return order.size();
}

CloudCompIdCache& CloudFileCompIdCache()
{
    static CloudCompIdCache cache(kCompIdCacheCapacity);
    return cache;
}

// ---- upload lock per path ------------------------------------------------------

std::mutex CloudPathLock::tableMutex;
std::map<std::pair<uint64_t, std::string>, CloudPathLock::Entry> CloudPathLock::table;

CloudPathLock::CloudPathLock(uint64_t datasetId, const std::string& path)
{
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        entry = table.try_emplace(std::make_pair(datasetId, path)).first;
        entry->second.users++;
    }
    entry->second.mutex.lock();
}

CloudPathLock::~CloudPathLock()
{
    entry->second.mutex.unlock();
    std::lock_guard<std::mutex> lock(tableMutex);
    if (--entry->second.users == 0) {
        table.erase(entry);
    }
}

} // namespace Ccd
} // namespace HttpSvc
