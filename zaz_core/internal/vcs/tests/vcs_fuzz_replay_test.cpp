// Replays the answer-reader fuzz target's corpus (seeds and crash inputs).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"

// Passes the bytes of each entry in the corpus directory to the fuzz entry point as an ordinary
// test, and fails when a call returns nonzero or when the directory held no entry.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(VcsFuzzCorpus, EveryInputIsReadSafely)
{
    size_t replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VCS_FUZZ_CORPUS)) {
        SCOPED_TRACE(entry.path().string());
        std::string bytes = zaz::test::ReadFile(entry.path().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
        replayed++;
    }
    EXPECT_GT(replayed, 0u);
}
