/*
 * Stands in for the cache and cache monitor with in-memory answers, so the service can run without
 * either. A credential's get answers CCD_ERROR_NOT_FOUND until its set has stored a non-empty
 * value; create only makes up a value, so it must be followed by a set before a get can find it.
 * The mutable globals share one mutex, because a test and the service's threads may reach them at
 * once. They last as long as the process, so a test that changes them must also put them back.
 */
#include "monitor_fakes.h"

#include <mutex>

#include "cache.h"
#include "cache_monitor.h"
#include "ccd_error.h"
#include "local_servers.h"

namespace {

std::mutex g_mutex;
std::string g_yub;
std::string g_vql;
// Zero lets the dataset listing succeed; another value is returned from it unchanged, until
// FailDatasetListing(0).
int g_listFailure = 0;
int g_created = 0;

} // namespace

namespace http_test {

void SetYubCredential(const std::string& credential)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_yub = credential;
}

std::string YubCredential()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_yub;
}

void FailDatasetListing(int rv)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_listFailure = rv;
}

} // namespace http_test

void CacheMonitor_MarkDirty(uint64_t, const CacheItemMask&) {}

int CacheMonitor_UpdateIfNeeded(uint32_t, const CacheItemMask&)
{
    return 0;
}

void* CacheMonitor_VsdsThreadFn(void*)
{
    return nullptr;
}

int LocalServers_RefreshIotNoticeRecipients(void)
{
    return 0;
}

int Cache_GetYubCredential(std::string& credential)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_yub.empty()) {
        return CCD_ERROR_NOT_FOUND;
    }
    credential = g_yub;
    return 0;
}

int Cache_CreateYubCredential(std::string& credential)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Numbered so that a renewed credential differs from the one before: first yub-credential-1,
    // then yub-credential-2.
    credential = "yub-credential-" + std::to_string(++g_created);
    return 0;
}

int Cache_SetYubCredential(const std::string& credential)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_yub = credential;
    return 0;
}

int Cache_GetVqlCredential(std::string& credential)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_vql.empty()) {
        return CCD_ERROR_NOT_FOUND;
    }
    credential = g_vql;
    return 0;
}

int Cache_CreateVqlCredential(std::string& credential)
{
    credential = "vql-credential";
    return 0;
}

int Cache_SetVqlCredential(const std::string& credential)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_vql = credential;
    return 0;
}

int Cache_ListOwnedDatasets(uint64_t, ccd::ListOwnedDatasetsOutput& out, bool)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_listFailure != 0) {
        return g_listFailure;
    }
    out.Clear();
    const std::pair<uint64_t, const char*> kDatasets[] = {{5555, "Photos"}, {http_test::kIotDatasetId, "IoT Files"}};
    for (const auto& d : kDatasets) {
        rudiz::vsDirectory::DatasetDetail* detail = out.add_dataset_details();
        detail->set_datasetid(d.first);
        detail->set_datasetname(d.second);
        detail->set_contenttype("other");
        detail->set_lastupdated(0);
        // A list parallel to the details: entry i belongs to dataset i, so each dataset must add
        // exactly one.
        out.add_created_for_this_device(false);
    }
    return 0;
}

// The recorded namespace: the default partner's.
int Cache_GetNamespace(std::string& nameSpace)
{
    nameSpace = "orvo";
    return 0;
}
