// An engine with alice signed in against the family-services stand-in over
// HTTPS on loopback: the identity and directory services, the shared-files
// storage service and the operations service on one server, the device's
// credentials loaded into the security core, the queries set up and the
// cache holding alice with a live session of the stand-in. The cache
// monitor is a recording fake whose refresh a test can script.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "family_services.h"
#include "identity_directory.h"
#include "identity_stand_in.h"
#include "ops_services.h"
#include "shared_storage_services.h"
#include "test_support.h"

namespace shared_files_test {

const uint64_t kAlice = 42;
const int64_t kAliceCluster = 7;
// This device, as the credentials the stand-in mints name it.
const uint64_t kDeviceGuid = (6ull << 32) | 0xabc;

// The stand-in and the security core, once per process.
struct Services {
    familysvc::IdentityStandIn standIn;
    familysvc::SharedStorageServices shared{standIn.server, familysvc::SharedStorageServices::Accept(standIn.identity)};
    familysvc::OpsServices ops{standIn.server};
    zaz::test::TempDir tmp;
    // A plain-http server for requests that may go without TLS.
    familysvc::FamilyServices plain{[] {
        familysvc::FamilyServices::Options o;
        o.tls = false;
        return o;
    }()};
    familysvc::OpsServices plainOps{plain};
};
Services& TheServices();

// What the fake cache monitor saw, as "MarkDirty(user,items)" and
// "UpdateIfNeeded(activation,items)" with items as six 0/1 digits.
std::vector<std::string> MonitorCalls();
// Run by the fake's UpdateIfNeeded (under no hold); its result is the
// fake's. Empty: 0.
void SetMonitorRefresh(std::function<int()> refresh);

class SignedInEngine : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Adds a dataset to alice's cached datasets.
    void CacheDataset(uint64_t id, const std::string& name, int type);
    // Copies the stand-in's datasets of alice into her cached ones, as a
    // refresh of the cache monitor would.
    void CacheStandInDatasets();
    // The signed-in session's secret (its tickets derive from it).
    std::string secret_;
    uint64_t sessionHandle_ = 0;
    uint32_t activationId_ = 0;
    zaz::test::TempDir root_;
};

// Everything the logger has written in this process so far.
std::string LogText();

} // namespace shared_files_test
