// User defaults: the application's small settings, kept in memory and written
// to one typed-JSON file only when synchronize() is called (nothing writes by
// timer, so the caller decides when the disk is touched).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fw_notification.h"
#include "fw_value.h"

namespace fw {

class UserDefaults {
public:
    // The store "<preferences>/<main bundle identifier>.json".
    static std::shared_ptr<UserDefaults> standardUserDefaults();
    // A new standard store on the given file, read from disk again (empty:
    // the default file, read when the store is next asked for); the old
    // store's observers are dropped with it.
    static void resetForTesting(const std::string& path = {});

    const std::string& path() const { return path_; }

    std::optional<Value> objectForKey(const std::string& key) const;
    // Text, or a number as text.
    std::optional<std::string> stringForKey(const std::string& key) const;
    // Numbers, and text by its lenient reading; false or 0 otherwise.
    bool boolForKey(const std::string& key) const;
    int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    std::optional<Data> dataForKey(const std::string& key) const;
    std::optional<Array> arrayForKey(const std::string& key) const;
    std::optional<Dictionary> dictionaryForKey(const std::string& key) const;

    // Null removes the key. Values holding objects (or NaN, or text that is
    // not UTF-8) have no stored form and are refused with false.
    bool setObject(const Value& value, const std::string& key);
    void removeObjectForKey(const std::string& key);
    // Writes the store when it changed since the last write; false (and the
    // store stays changed) when the file could not be written.
    bool synchronize();

    // Called after every set or removal of `key` (also one that leaves the
    // value as it was) with the new value (null on removal), on the writing
    // thread, in registration order, and never under the store's lock: the
    // block may read and write defaults itself.
    ObserverToken addObserverForKey(const std::string& key, std::function<void(const Value& newValue)> block);
    // A removed observer is not called again by a write that starts later.
    void removeObserver(ObserverToken token);

private:
    struct Observer {
        uint64_t id;
        std::string key;
        std::shared_ptr<const std::function<void(const Value&)>> block;
    };
    // Outside mutex_.
    void notifyObservers(const std::string& key, const Value& newValue);

    explicit UserDefaults(std::string path);
    void load();

    const std::string path_;
    mutable std::mutex mutex_;
    Dictionary values_;
    bool dirty_ = false;
    std::mutex observersMutex_;
    std::vector<Observer> observers_; // guarded by observersMutex_
    uint64_t nextObserver_ = 1;       // guarded by observersMutex_
};

} // namespace fw
