// A signed-in user in a real engine cache, the owned-dataset list of the
// cache monitor (not built here: a recording fake), and the storage
// stand-in over HTTPS on loopback that the user's datasets point at.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "family_services.h"
#include "storage_proxy_services.h"
#include "test_support.h"

namespace proxy_test {

constexpr uint64_t kUserId = 12345;
constexpr uint64_t kDeviceId = 0x8000000000000077ULL; // 9223372036854775927
constexpr uint64_t kCloudDocId = 77;
constexpr uint64_t kPhotosId = 9007199254740995ULL; // above 2^53
constexpr uint64_t kSuspendedId = 31;
// "ticket\0\xff\x10 bytes", whose Base64 the stand-in expects.
extern const std::string kTicket;

// One call of the fake owned-dataset list: (user id, skip-refresh flag).
struct ListCall {
    uint64_t userId;
    bool skipRefresh;
};

// What the fake answers from now on: the codes of its first and second
// call, then 0. Forgets the calls so far.
void SetListResults(int first, int second);
std::vector<ListCall> ListCalls();
// Runs once in the next call of the fake, after it has answered: what comes
// between a look-up and what its caller does next.
void OnNextList(std::function<void()> run);

// Everything the logger has written in this process so far (ends the
// logger, which the next test starts again).
std::string LogText();

// Seats the user in a real engine cache whose storage is at root, signed in
// with kTicket, with no datasets listed yet (what ProxyTest's SetUp does; a
// helper program calls it on a root that outlives it). False on a failure.
bool SeatUser(const std::string& root);
// One more dataset in the user's list, on the storage host of that port.
void ListDataset(uint64_t id, const std::string& name, int type, int port, bool suspended = false);

class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The signed-in user's session; an empty ticket makes every credential
    // look-up fail.
    void SetSession(int64_t handle, const std::string& ticket);
    // The user's datasets: "Cloud Doc" (77), "Photos" (2^53 + 3) on the
    // stand-in, "Old" (31, suspended); cloudDocSuspended suspends 77 too.
    void SetDatasets(bool cloudDocSuspended = false);
    // One more dataset of the user, of the given type, on the stand-in or
    // on the storage host of that port.
    void AddDataset(uint64_t id, const std::string& name, int type, bool suspended = false, int port = 0);
    // The proxy requests the stand-in received since the last call.
    std::vector<familysvc::Request> TakeRequests();
    std::string Base() const { return server_->baseUrl(); }

    zaz::test::TempDir root_;
    std::unique_ptr<familysvc::FamilyServices> server_;
    std::unique_ptr<familysvc::StorageProxyServices> proxy_;
    size_t seen_ = 0;
};

} // namespace proxy_test
