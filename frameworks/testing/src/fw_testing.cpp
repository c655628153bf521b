/*
 * Isolates a test from its surroundings and records what the code under test reports. One group of
 * types collects notifications and system log lines through observers that may be called on other
 * threads, so their lists are guarded by a mutex and handed out as copies. The other points the
 * application folder, main bundle, defaults, keychain and environment at test values for the
 * length of a scope. Both rely on their destructors to undo the global hooks.
 */
#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "fw_testing.h"

namespace fw::testing {

// An empty list is replaced by one empty name, so an observer is registered in that case too. A
// name given twice is observed twice and gives two entries per post.
NotificationRecorder::NotificationRecorder(std::vector<std::string> names, std::shared_ptr<NotificationCenter> center)
    : center_(std::move(center))
{
    if (names.empty()) {
        names.emplace_back();
    }
    for (const std::string& name : names) {
        tokens_.push_back(center_->addObserverForName(name, nullptr, [this](const Notification& n) {
            std::lock_guard<std::mutex> lock(mutex_);
            // The last field is the entry's position across all names, which gives the order of
            // arrival; it starts at 0 again after clear().
            entries_.push_back(Entry{n, std::this_thread::get_id(), entries_.size()});
            changed_.notify_all();
        }));
    }
}

NotificationRecorder::~NotificationRecorder()
{
    // Each removal waits for deliveries in progress, so none reaches a
    // recorder that is gone.
    for (ObserverToken t : tokens_) {
        center_->removeObserver(t);
    }
}

std::vector<NotificationRecorder::Entry> NotificationRecorder::entries() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

std::vector<NotificationRecorder::Entry> NotificationRecorder::entries(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Entry> out;
    for (const Entry& e : entries_) {
        if (e.notification.name == name) {
            out.push_back(e);
        }
    }
    return out;
}

size_t NotificationRecorder::count(const std::string& name) const
{
    return entries(name).size();
}

// Counts what has arrived since the last clear(), including entries from before the call, so a
// notification that came early is not missed. It blocks its thread without running the main loop,
// so what it waits for has to be posted from elsewhere.
bool NotificationRecorder::waitFor(const std::string& name, size_t wanted, int realLimitMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(realLimitMs), [&] {
        // Counted here because count() would lock the mutex that this predicate already holds.
        size_t n = 0;
        for (const Entry& e : entries_) {
            n += e.notification.name == name;
        }
        return n >= wanted;
    });
}

void NotificationRecorder::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

// The keychain configuration is saved first, for the destructor to restore.
TempAppRoot::TempAppRoot(const std::string& bundleIdentifier) : keychain_(fw::security::Keychain_GetConfig())
{
    std::string pattern = (std::filesystem::temp_directory_path() / "fw_app.XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern then holds the real path.
    if (mkdtemp(pattern.data()) != nullptr) {
        root_ = pattern;
    }
    std::filesystem::create_directories(bundlePath());
    {
        Dictionary info;
        info["CFBundleIdentifier"] = bundleIdentifier;
        info["CFBundleName"] = "Tests";
        info["CFBundleShortVersionString"] = "1.0";
        info["CFBundleVersion"] = "1";
        writeFileAtomically(bundlePath() + "/Info.json", Data(JSON::write(Value(info)).value_or("{}")), 0600);
    }
    FileManager::setApplicationRootForTesting(root_);
    FileManager::resetForTesting();
    Bundle::setMainBundlePathForTesting(bundlePath());
    UserDefaults::resetForTesting();
    // Starts from the current configuration, so only the root differs.
    fw::security::KeychainConfig kc = keychain_;
    kc.root = root_ + "/keychain";
    fw::security::Keychain_Configure(kc);
}

TempAppRoot::~TempAppRoot()
{
    fw::security::Keychain_Configure(keychain_);
    Bundle::setMainBundlePathForTesting({});
    FileManager::setApplicationRootForTesting({});
    FileManager::resetForTesting();
    std::error_code ec;
    // The folder goes after the keychain, bundle and file manager have been pointed away from it.
    // The error code form keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(root_, ec);
    UserDefaults::resetForTesting();
}

// A null value means the variable is absent during the scope. The pointer to the name is kept, not
// its text, so the name must outlive this object; a literal does.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name)
{
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv()
{
    unsetenv(name_);
}

ConsoleCapture::ConsoleCapture()
{
    SetSystemLogObserver([this](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    });
}

ConsoleCapture::~ConsoleCapture()
{
    SetSystemLogObserver(nullptr);
}

std::vector<std::string> ConsoleCapture::lines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

// Looks within single lines, so a text that spans two logged lines is not found.
bool ConsoleCapture::contains(const std::string& text) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& l : lines_) {
        if (l.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace fw::testing
