/*
 * Exercises a cache of fixed size whose slots form a ring. The main table replays writes and
 * removals, then compares the answers, the current index and the keys in the slots. Other tests
 * cover refused sizes, multi-picture objects, emptying the cache and use by several threads at
 * once. Images are never loaded from disk for this: their path serves as a label that tells which
 * write an answer came from.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vql_cache_manager.h"

namespace vql_cache_manager_test {
namespace {

std::shared_ptr<fw::ui::Image> image(const std::string& name) {
    return std::make_shared<fw::ui::Image>(fw::ui::Image::withPath(name));
}

// Each write's image is named after its position in the case's write list,
// so an answer tells which write it came from ("" for none).
struct Write {
    std::optional<std::string> key;
    bool withObject = true;
    bool removeFirst = false; // removes this key instead of writing
};

// The expected index is the slot taken last, and slots lists the ring's keys from slot 0, with ""
// where a key was removed.
struct RingCase {
    const char* name;
    int32_t size;
    std::vector<Write> writes;
    std::vector<std::pair<std::optional<std::string>, std::string>> expected; // key -> write name
    int32_t index;
    std::vector<std::string> slots;
};

TEST(VQLCacheManagerTest, RingOfSlots) {
    const std::string none;
    // With size 3, the writes k, a, k, b, c put k in slot 0, a in 1 and b in 2; the second k
    // replaces its object without moving. Then c comes round to slot 0 and evicts k, though k was
    // rewritten after a. Age in the ring counts from when a key took its slot.
    const RingCase cases[] = {
        {"oldest write goes first", 2, {{"k1"}, {"k2"}, {"k3"}}, {{"k1", none}, {"k2", "w1"}, {"k3", "w2"}}, 0,
         {"k3", "k2"}},
        // A key written again keeps its slot and answers the newer object at once.
        {"rewrite replaces in place", 3, {{"k"}, {"k"}}, {{"k", "w1"}}, 0, {"k"}},
        {"rewrite keeps the ring", 3, {{"k"}, {"a"}, {"k"}, {"b"}, {"c"}},
         {{"k", none}, {"a", "w1"}, {"b", "w3"}, {"c", "w4"}}, 0, {"c", "a", "b"}},
        // A removed key's slot stays in place and is overwritten last.
        {"removed slot reused last", 3, {{"k"}, {"k", true, true}, {"a"}, {"b"}, {"c"}},
         {{"k", none}, {"", none}, {"a", "w2"}, {"b", "w3"}, {"c", "w4"}}, 0, {"c", "a", "b"}},
        {"remove before the ring comes round", 3, {{"k"}, {"k", true, true}, {"a"}, {"b"}},
         {{"k", none}, {"", none}, {"a", "w2"}, {"b", "w3"}}, 2, {"", "a", "b"}},
        {"no key takes no slot", 3, {{std::nullopt}, {"a"}}, {{std::nullopt, none}, {"a", "w1"}}, 0, {"a"}},
        {"no object keeps the slot", 3, {{"k", false}, {"a"}}, {{"k", none}, {"a", "w1"}}, 1, {"k", "a"}},
        {"an emptied object of a cached key", 3, {{"k"}, {"k", false}}, {{"k", none}}, 0, {"k"}},
        {"size one", 1, {{"a"}, {"b"}}, {{"a", none}, {"b", "w1"}}, 0, {"b"}},
        {"unknown key", 2, {{"a"}}, {{"z", none}}, 0, {"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cache = VQLCacheManager::initWithSize(c.size);
        ASSERT_NE(cache, nullptr);
        for (size_t i = 0; i < c.writes.size(); ++i) {
            const auto& w = c.writes[i];
            // A removal ignores withObject, but it uses up a position: the write after it in
            // "removed slot reused last" is therefore w2.
            if (w.removeFirst) {
                cache->removeCacheByKey(w.key);
            } else if (w.withObject) {
                cache->addObject(image("w" + std::to_string(i)), w.key);
            } else {
                // Writes an empty object rather than removing the key, so the key keeps or takes a
                // slot while getCache() answers null.
                cache->addObject(VQLCacheManager::Object{}, w.key);
            }
        }
        for (const auto& [key, want] : c.expected) {
            SCOPED_TRACE(key.value_or("<none>"));
            auto got = cache->getCache(key);
            // Null becomes "", which is how the table spells no answer.
            EXPECT_EQ(got ? got->path : std::string(), want);
        }
        EXPECT_EQ(cache->index(), c.index);
        EXPECT_EQ(cache->indexArray(), c.slots);
    }
}

TEST(VQLCacheManagerTest, SizeBelowOneMakesNoCache) {
    EXPECT_EQ(VQLCacheManager::initWithSize(0), nullptr);
    EXPECT_EQ(VQLCacheManager::initWithSize(-1), nullptr);
}

TEST(VQLCacheManagerTest, AnswersOnlyStillImages) {
    auto cache = VQLCacheManager::initWithSize(2);
    auto mpo = std::make_shared<VQLMultiPictureObject>();
    mpo->images.push_back(image("left"));
    cache->addObject(mpo, std::string("m"));
    // The multi-picture object occupies a slot, but getCache() answers null for it.
    EXPECT_EQ(cache->getCache(std::string("m")), nullptr);
    EXPECT_EQ(cache->indexArray(), std::vector<std::string>{"m"});
}

TEST(VQLCacheManagerTest, RemoveAllRestartsAtSlotZero) {
    auto cache = VQLCacheManager::initWithSize(3);
    cache->addObject(image("a"), std::string("a"));
    cache->addObject(image("b"), std::string("b"));
    cache->removeAllCache();
    // -1 stands for no slot taken yet; the next new key advances it to 0.
    EXPECT_EQ(cache->index(), -1);
    EXPECT_EQ(cache->getCache(std::string("a")), nullptr);
    cache->addObject(image("c"), std::string("c"));
    EXPECT_EQ(cache->index(), 0);
    EXPECT_EQ(cache->indexArray(), std::vector<std::string>{"c"});
}

TEST(VQLCacheManagerTest, SharedByThreads) {
    // Twelve keys compete for 8 slots, so the threads keep evicting each other's entries.
    auto cache = VQLCacheManager::initWithSize(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([cache, t] {
            for (int i = 0; i < 200; ++i) {
                // Thread 0 starts at k0 and thread 1 at k3; each walks through all 12 keys.
                std::string key = "k" + std::to_string((t * 3 + i) % 12);
                cache->addObject(image(key), key);
                // Another thread may have evicted or removed the key since the write, so null is
                // accepted here, but a wrong image is not.
                if (auto got = cache->getCache(key)) {
                    EXPECT_EQ(got->path, key);
                }
                if (i % 7 == 0) {
                    cache->removeCacheByKey(key);
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    auto slots = cache->indexArray();
    EXPECT_LE(slots.size(), 8u);
    for (size_t i = 0; i < slots.size(); ++i) {
        for (size_t j = i + 1; j < slots.size(); ++j) {
            // Several slots may be empty after removals, so only real keys have to be unique.
            if (!slots[i].empty()) {
                EXPECT_NE(slots[i], slots[j]) << "a key in two slots";
            }
        }
    }
}

} // namespace
} // namespace vql_cache_manager_test
