// Test support for the framework stand-ins: a recorder of notifications, a
// private application root (folders, main bundle, user defaults, keychain)
// and a capture of the system log.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fw_foundation.h"
#include "fw_security.h"

namespace fw::testing {

// Records every notification of the given names (none: all names) posted on
// a centre while it lives.
class NotificationRecorder {
public:
    struct Entry {
        Notification notification;
        std::thread::id thread;
        size_t order; // 0, 1, 2... across all names
    };

    explicit NotificationRecorder(std::vector<std::string> names = {},
                                  std::shared_ptr<NotificationCenter> center = NotificationCenter::defaultCenter());
    ~NotificationRecorder();
    NotificationRecorder(const NotificationRecorder&) = delete;
    NotificationRecorder& operator=(const NotificationRecorder&) = delete;

    std::vector<Entry> entries() const;
    std::vector<Entry> entries(const std::string& name) const;
    size_t count(const std::string& name) const;
    // Waits (real time, for notifications posted by other threads) until
    // count(name) reaches count; false when realLimitMs passed first (a
    // bound for a hang that a loaded machine never reaches).
    bool waitFor(const std::string& name, size_t count, int realLimitMs = 60000) const;
    void clear();

private:
    std::shared_ptr<NotificationCenter> center_;
    std::vector<ObserverToken> tokens_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Entry> entries_;
};

// A private application root for one test: the file manager's folders, the
// main bundle ("<root>/Bundle" with an Info.json naming the identifier),
// the standard user defaults and the keychain all point inside a fresh
// temporary folder; everything is put back on destruction.
class TempAppRoot {
public:
    explicit TempAppRoot(const std::string& bundleIdentifier = "com.orvo.photos.tests");
    ~TempAppRoot();
    TempAppRoot(const TempAppRoot&) = delete;
    TempAppRoot& operator=(const TempAppRoot&) = delete;

    const std::string& path() const { return root_; }
    std::string bundlePath() const { return root_ + "/Bundle"; }
    std::string file(const std::string& relative) const { return root_ + "/" + relative; }

private:
    std::string root_;
    fw::security::KeychainConfig keychain_;
};

// A setting of the environment for as long as it lives (none: unset), then
// unset again.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
};

// Collects the system log's lines while it lives.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(const std::string& text) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace fw::testing
