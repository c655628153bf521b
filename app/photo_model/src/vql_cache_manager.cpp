/*
 * Keeps a fixed number of objects under string keys in a ring: addObject fills the slots in turn
 * and, once they are used up, overwrites the one claimed longest ago. indexArray_ holds the key of
 * a slot and cacheDictionary_ its object under the same slot number, so the two have to change
 * together under mutex_. getCache changes nothing, so a hit does not delay a key's eviction.
 */
#include "vql_cache_manager.h"

std::shared_ptr<VQLCacheManager> VQLCacheManager::initWithSize(int32_t size) {
    if (size < 1) {
        return nullptr;
    }
    return std::shared_ptr<VQLCacheManager>(new VQLCacheManager(size));
}

VQLCacheManager::VQLCacheManager(int32_t size) : cacheSize_(size) {
    indexArray_.reserve(static_cast<size_t>(size));
}

int32_t VQLCacheManager::slotOf(const std::string& key) const {
    // An emptied slot's "" is no key: it never answers and is never reused
    // before the ring reaches it.
    if (key.empty()) {
        return -1;
    }
    for (size_t i = 0; i < indexArray_.size(); ++i) {
        if (indexArray_[i] == key) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

void VQLCacheManager::addObject(Object object, const std::optional<std::string>& key) {
    if (!key) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    int32_t slot = slotOf(*key);
    if (slot < 0) {
        // With size 3, new keys take slots 0, 1, 2 and then 0 again; a key that already has a slot
        // keeps it and does not move the ring.
        index_ = index_ + 1 >= cacheSize_ ? 0 : index_ + 1;
        slot = index_;
        if (static_cast<size_t>(slot) < indexArray_.size()) {
            indexArray_[static_cast<size_t>(slot)] = *key;
        } else {
            indexArray_.push_back(*key);
        }
    }
    // An empty object still claims the slot for its key. Erasing here keeps that key from
    // answering with the object the slot held before.
    if (std::holds_alternative<std::monostate>(object)) {
        cacheDictionary_.erase(slot);
    } else {
        cacheDictionary_[slot] = std::move(object);
    }
}

std::shared_ptr<fw::ui::Image> VQLCacheManager::getCache(const std::optional<std::string>& key) {
    if (!key) {
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    int32_t slot = slotOf(*key);
    if (slot < 0) {
        return nullptr;
    }
    auto it = cacheDictionary_.find(slot);
    if (it == cacheDictionary_.end()) {
        return nullptr;
    }
    if (auto* image = std::get_if<std::shared_ptr<fw::ui::Image>>(&it->second)) {
        return *image;
    }
    return nullptr;
}

void VQLCacheManager::removeCacheByKey(const std::optional<std::string>& key) {
    if (!key || key->empty()) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (size_t i = 0; i < indexArray_.size(); ++i) {
        if (indexArray_[i] == *key) {
            // Just the text goes: erasing the element would shift the later keys away from the
            // slot numbers that cacheDictionary_ uses.
            indexArray_[i].clear();
            cacheDictionary_.erase(static_cast<int32_t>(i));
        }
    }
}

void VQLCacheManager::removeAllCache() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    index_ = -1;
    indexArray_.clear();
    cacheDictionary_.clear();
}

int32_t VQLCacheManager::index() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return index_;
}

std::vector<std::string> VQLCacheManager::indexArray() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return indexArray_;
}
