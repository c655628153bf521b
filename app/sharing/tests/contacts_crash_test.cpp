#include <gtest/gtest.h>

#include <algorithm>

#include "crash_runner.h"
#include "fw_file.h"
#include "fw_testing.h"
#include "vq_file_path_manager.h"
#include "vql_orvo_share_manager.h"

namespace {

// Whatever write the process ends at, the reopened database holds the
// counts from before a store or after it, never part of one.
TEST(ContactsCrashTest, ACrashAtAnyWriteLeavesWholeStores)
{
    fw::testing::TempAppRoot root;
    zaz::faults::CrashSweep sweep;
    sweep.argv = {CONTACTS_CRASH_HELPER_PATH, root.path()};
    sweep.maxPoints = 40;
    sweep.reset = [&] {
        VQLOrvoShareManager::resetForTesting();
        VQFilePathManager::resetForTesting();
        fw::FileManager::defaultManager()->removeItem(root.file("Documents"));
        fw::FileManager::defaultManager()->removeItem(root.file("Library"));
    };
    using Counts = std::vector<std::pair<std::string, int32_t>>;
    const std::vector<Counts> whole = {
        {},
        {{"a@y.example", 0}, {"b@y.example", 0}, {"c@y.example", 0}},
        {{"a@y.example", 1}, {"b@y.example", 0}, {"c@y.example", 0}},
    };
    sweep.check = [&](const std::string& run) {
        SCOPED_TRACE(run);
        VQFilePathManager::resetForTesting();
        Counts counts;
        for (const auto& contact : VQLOrvoShareManager::sharedInstance()->getContactsFromDatabase()) {
            counts.emplace_back(contact.email, contact.frequency);
        }
        std::sort(counts.begin(), counts.end());
        EXPECT_NE(std::find(whole.begin(), whole.end(), counts), whole.end()) << ::testing::PrintToString(counts);
        if (run == "uninterrupted") {
            EXPECT_EQ(counts, whole[2]);
        }
        VQLOrvoShareManager::resetForTesting();
    };
    zaz::faults::CrashSweepResult result = zaz::faults::SweepCrashPoints(sweep);
    EXPECT_GT(result.points, 0);
    EXPECT_GT(result.crashes, 0);
    EXPECT_TRUE(result.failures.empty()) << ::testing::PrintToString(result.failures);
}

} // namespace
