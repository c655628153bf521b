// A fixed-size cache of thumbnails keyed by text ids, kept as a ring of
// slots: a new key takes the next slot, so once the ring is full the oldest
// write goes first however often it was read. A key already cached keeps its
// slot and has its object replaced there, so a thumbnail drawn again (after a
// rotation) is the one answered at once. Every operation runs under the
// cache's own lock, so threads and queues may share one cache.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fw_ui_geometry.h"
#include "vql_multi_picture_object.h"

class VQLCacheManager {
public:
    // What a slot holds: nothing, a still image or a multi-picture object.
    using Object =
        std::variant<std::monostate, std::shared_ptr<fw::ui::Image>, std::shared_ptr<VQLMultiPictureObject>>;

    // None when the size is below 1.
    static std::shared_ptr<VQLCacheManager> initWithSize(int32_t size);

    // Stores the object under the key: in the key's own slot when the key is
    // cached, else in the next slot of the ring. No key takes no slot; an
    // empty object leaves the slot holding the key alone.
    void addObject(Object object, const std::optional<std::string>& key);
    // The still image stored for the key; none for no key, an unknown key or
    // an object of another kind.
    std::shared_ptr<fw::ui::Image> getCache(const std::optional<std::string>& key);
    // Forgets the key wherever it is cached; its slot keeps its place in the
    // ring, empty, until the ring reaches it again.
    void removeCacheByKey(const std::optional<std::string>& key);
    // Empties the cache; the next write goes to slot 0.
    void removeAllCache();

    int32_t cacheSize() const { return cacheSize_; }
    // The slot written last; -1 before the first write and after removeAllCache.
    int32_t index() const;
    // The key of each used slot, by slot number ("" for an emptied slot).
    std::vector<std::string> indexArray() const;

private:
    explicit VQLCacheManager(int32_t size);
    // The slot holding the key, or -1. Under the lock.
    int32_t slotOf(const std::string& key) const;

    const int32_t cacheSize_;
    mutable std::recursive_mutex mutex_;
    int32_t index_ = -1;
    std::vector<std::string> indexArray_;
    std::map<int32_t, Object> cacheDictionary_;
};
