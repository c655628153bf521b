// A cache on a fresh storage root per test, with the engine's event queue
// running, and recording fakes of the modules the cache calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cache.h"
#include "cache_player.h"
#include "ccdi_rpc.pb.h"
#include "test_support.h"

namespace cache_test {

// Calls the fakes saw, as "name(args)", in order.
std::vector<std::string> Calls();
void ResetFakes();
// The next calls of that fake return code.
void FailWith(const std::string& name, int code);
// What the fake CreateHardwareinfo produces.
void SetCreatedHardwareInfo(const std::string& info);

// Everything the logger has written since the running case began.
std::string LogText();
using zaz::test::Count;

class CacheTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads a user record into slot 0 with a name and an empty session, as
    // sign-in would, and writes its userdata.bin.
    CachePlayer* SignIn(uint64_t userId, const std::string& name);
    std::string UserDataPath(uint64_t userId) const;
    std::string MainStatePath() const;
    // Events posted since SetUp (or the last call).
    std::vector<ccd::CcdiEvent> TakeEvents();

    zaz::test::TempDir logDir_;
    zaz::test::TempDir root_;
    uint64_t queue_ = 0;
};

} // namespace cache_test
