#include "vcs_proxy_test_util.h"

#include <filesystem>
#include <mutex>

#include "EventManagerPb.h"
#include "cache.h"
#include "cache_internal.h"
#include "cache_monitor.h"
#include "cache_user.h"
#include "ccd_storage.h"
#include "ccdi_rpc.pb.h"
#include "log.h"
#include "vplhttp2.h"

namespace proxy_test {

// The length is given because the text holds a NUL that would otherwise end it: 6 + 3 + 6 = 15
// bytes. The space after \x10 also ends the hex escape, which would otherwise swallow the "b".
const std::string kTicket("ticket\x00\xff\x10 bytes", 15);

namespace {

// Guards the four variables below; never held while a hook runs, since a hook may call the setters
// that lock it.
std::mutex s_mutex;
std::vector<ListCall> s_calls;
int s_results[2] = {0, 0};
ccd::ListOwnedDatasetsOutput s_datasets;
std::function<void()> s_onNextList;

const std::string& LogRoot()
{
    // Never deleted, so the directory outlives static destruction and the logger can write until
    // the process ends.
    static zaz::test::TempDir* dir = new zaz::test::TempDir();
    return dir->path();
}

rudiz::vsDirectory::DatasetDetail dataset(uint64_t id, const std::string& name, int port, bool suspended)
{
    rudiz::vsDirectory::DatasetDetail d;
    d.set_datasetid(id);
    d.set_datasetname(name);
    d.set_contenttype("");
    d.set_lastupdated(0);
    d.set_storageclusterhostname("127.0.0.1");
    d.set_storageclusterport(port);
    d.set_suspendedflag(suspended);
    return d;
}

// The logger writes below LogRoot from before the program's first case: a
// case that logs before it starts starts it on its defaults elsewhere, and
// a later start is ignored, so LogText would read nothing of that case.
class LogEnvironment : public ::testing::Environment {
public:
    void SetUp() override { LOGInit("vcs_proxy_tests", LogRoot().c_str()); }
};

// Registered during static initialisation, before the tests run; googletest owns the object and
// deletes it.
const ::testing::Environment* const kLogEnvironment = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

} // namespace

void SetListResults(int first, int second)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // The number of recorded calls picks the next result, so clearing them restarts the sequence
    // at first.
    s_calls.clear();
    s_results[0] = first;
    s_results[1] = second;
}

std::vector<ListCall> ListCalls()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_calls;
}

void OnNextList(std::function<void()> run)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_onNextList = std::move(run);
}

std::string LogText()
{
    LOGShutdown();
    std::string text;
    // Files come in no particular order, so callers can search the text but not rely on order
    // between files.
    for (const auto& e : std::filesystem::recursive_directory_iterator(LogRoot())) {
        if (e.is_regular_file()) {
            text += zaz::test::ReadFile(e.path().string());
        }
    }
    LOGInit("vcs_proxy_tests", LogRoot().c_str());
    return text;
}

bool SeatUser(const std::string& root)
{
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_calls.clear();
        s_results[0] = s_results[1] = 0;
        s_datasets.Clear();
        s_onNextList = nullptr;
    }
    CCDStorage_Init(root.c_str());
    if (EventManagerPb_Init() != 0 || Cache_Init("orvo", false) != 0 || Cache_LockWrite() != 0) {
        return false;
    }
    CachePlayer& slot = ActivePlayerList[0];
    slot.initSummary(kUserId, "alice", "account-alice");
    slot.playerIndex = 0;
    slot.activationId = 7;
    ccd::UserSession& session = cache_getMutableSession(slot);
    // Stored as 11446744073709551615, above the signed 64-bit maximum, so a signed reading gives
    // the negative number back.
    session.set_session_handle((uint64_t)-7000000000000000001LL);
    session.set_vs_ticket(kTicket);
    Cache_Unlock();
    return true;
}

void ListDataset(uint64_t id, const std::string& name, int type, int port, bool suspended)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    rudiz::vsDirectory::DatasetDetail* d = s_datasets.add_dataset_details();
    *d = dataset(id, name, port, suspended);
    // Set last, because the assignment above replaces the whole message.
    d->set_datasettype(static_cast<rudiz::vsDirectory::DatasetType>(type));
}

void ProxyTest::SetUp()
{
    server_ = std::make_unique<familysvc::FamilyServices>();
    proxy_ = std::make_unique<familysvc::StorageProxyServices>(*server_);
    ASSERT_TRUE(server_->authority().writeCaFile(root_.file("ca.pem")));
    VPLHttp2_SetCaFile(root_.file("ca.pem").c_str());
    ASSERT_TRUE(server_->Start());
    ASSERT_TRUE(SeatUser(root_.path()));
    SetDatasets();
}

void ProxyTest::TearDown()
{
    // A hook left unused could still refer to locals of the finished case.
    OnNextList(nullptr);
    server_->Stop();
    // The proxy was built on a reference to the server, so it goes first.
    proxy_.reset();
    server_.reset();
    Cache_Quit();
    EventManagerPb_Quit();
    VPLHttp2_SetCaFile(nullptr);
}

void ProxyTest::SetSession(int64_t handle, const std::string& ticket)
{
    ASSERT_EQ(0, Cache_LockWrite());
    ccd::UserSession& session = cache_getMutableSession(ActivePlayerList[0]);
    session.set_session_handle((uint64_t)handle);
    session.set_vs_ticket(ticket);
    Cache_Unlock();
}

void ProxyTest::SetDatasets(bool cloudDocSuspended)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_datasets.Clear();
    int port = server_->port();
    *s_datasets.add_dataset_details() = dataset(kCloudDocId, "Cloud Doc", port, cloudDocSuspended);
    *s_datasets.add_dataset_details() = dataset(kPhotosId, "Photos", port, false);
    *s_datasets.add_dataset_details() = dataset(kSuspendedId, "Old", port, true);
}

void ProxyTest::AddDataset(uint64_t id, const std::string& name, int type, bool suspended, int port)
{
    ListDataset(id, name, type, port != 0 ? port : server_->port(), suspended);
}

std::vector<familysvc::Request> ProxyTest::TakeRequests()
{
    std::vector<familysvc::Request> all = server_->requests();
    std::vector<familysvc::Request> fresh(all.begin() + (long)std::min(seen_, all.size()), all.end());
    seen_ = all.size();
    return fresh;
}

} // namespace proxy_test

// ---- the parts of other modules the proxy calls ---------------------------

int Cache_ListOwnedDatasets(uint64_t userId, ccd::ListOwnedDatasetsOutput& out, bool skipRefresh)
{
    int rv = 0;
    std::function<void()> run;
    {
        std::lock_guard<std::mutex> lock(proxy_test::s_mutex);
        size_t n = proxy_test::s_calls.size();
        proxy_test::s_calls.push_back({userId, skipRefresh});
        // After SetListResults(-1, 0) the first call has n = 0 and gives -1, the second gives 0,
        // and so do later ones. On a non-zero code out is left untouched.
        rv = n < 2 ? proxy_test::s_results[n] : 0;
        if (rv == 0) {
            out = proxy_test::s_datasets;
        }
        // Takes the hook and empties the slot in one step, so it runs once and may itself register
        // another for the following call.
        run.swap(proxy_test::s_onNextList);
    }
    // Outside the lock: the hook may change the list.
    if (run) {
        run();
    }
    return rv;
}

void CacheMonitor_MarkDirty(uint64_t, const CacheItemMask&) {}

int CacheMonitor_UpdateIfNeeded(uint32_t, const CacheItemMask&)
{
    return 0;
}

// The user is seated in the cache directly: nothing is activated or signed
// out through the activation.
int Cache_ActivateOrDeactivateUser(uint64_t, int, bool)
{
    return 0;
}

int Cache_Logout(int, uint64_t, bool, int)
{
    return 0;
}

uint64_t VirtualDevice_GetDeviceId(void)
{
    return proxy_test::kDeviceId;
}

int CreateHardwareinfo(std::string& hardwareInfo)
{
    hardwareInfo = "hw";
    return 0;
}
