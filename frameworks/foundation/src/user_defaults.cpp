/*
 * Keeps key-value settings in memory and stores them as one typed JSON file. The file is loaded
 * when the object is constructed; setters change only the memory and mark it dirty, and
 * synchronize() does the writing. One mutex guards the values and another the observer list, and
 * observers are called with neither held, so they may use the same object again. A process-wide
 * instance is created on first request.
 */
#include <cerrno>

#include "file_utils_safe.h"
#include "fw_bundle.h"
#include "fw_file.h"
#include "fw_json.h"
#include "fw_log.h"
#include "fw_url.h"
#include "fw_user_defaults.h"
#include "vpl_fs.h"

namespace fw {

namespace {

// 64 MiB, the limit handed to readFile when loading.
constexpr size_t kMaxDefaultsFile = size_t(64) << 20;
constexpr char kDefaultIdentifier[] = "com.orvo.photos";

// Guards g_standard, the pointer only; the object behind it has its own locks.
std::mutex g_standardMutex;
std::shared_ptr<UserDefaults> g_standard;

// The bundle identifier becomes a file name, so one that is empty or does not pass as a single
// path component is replaced by the fixed name.
std::string defaultPath()
{
    std::string id = Bundle::mainBundle()->bundleIdentifier();
    if (id.empty() || !Util_IsSafePathComponent(id)) {
        id = kDefaultIdentifier;
    }
    return FileManager::preferencesDirectory() + "/" + id + ".json";
}

// The key already holds this very value.
bool holds(const Dictionary& values, const std::string& key, const Value& value)
{
    auto it = values.find(key);
    return it != values.end() && it->second == value;
}

} // namespace

// Constructing under the lock makes simultaneous first callers share one object; they wait while
// the file is read.
std::shared_ptr<UserDefaults> UserDefaults::standardUserDefaults()
{
    std::lock_guard<std::mutex> lock(g_standardMutex);
    if (!g_standard) {
        g_standard.reset(new UserDefaults(defaultPath()));
    }
    return g_standard;
}

// Callers still holding the previous instance keep it alive through their own pointer and do not
// see the new one.
void UserDefaults::resetForTesting(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_standardMutex);
    if (path.empty()) {
        g_standard.reset(); // made again from the default place when next asked for
    } else {
        g_standard.reset(new UserDefaults(path));
    }
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path))
{
    load();
}

// Runs from the constructor, before another thread can know the object, and therefore takes no
// lock. Every failure ends in empty values and is not reported to the caller.
void UserDefaults::load()
{
    ErrorPtr error;
    auto data = readFile(path_, kMaxDefaultsFile, &error);
    if (!data) {
        // A missing file is the normal state before the first write and is not worth a log line.
        if (error && error->code() != ENOENT) {
            SystemLog("User defaults %s could not be read: %s", path_.c_str(), error->localizedDescription().c_str());
        }
        return;
    }
    auto parsed = JSON::parseTyped(data->bytes());
    if (parsed && parsed->asDictionary()) {
        values_ = std::move(*parsed->asDictionary());
        return;
    }
    // A torn or edited file: start empty, but keep what was there (one
    // copy) for whoever wants to look at it.
    std::string aside = path_ + ".broken";
    int rc = VPLFile_Rename(path_.c_str(), aside.c_str());
    SystemLog("User defaults %s do not parse; kept as %s (%d), starting empty", path_.c_str(), aside.c_str(), rc);
}

// Returns a copy made under the lock. The typed getters below build on it and can inspect their
// copy without locking.
std::optional<Value> UserDefaults::objectForKey(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const
{
    auto v = objectForKey(key);
    // Numbers are converted to text, and since isNumber() includes Bool, a stored true reads as
    // "1". Other kinds count as absent.
    if (!v || !(v->stringPtr() || v->isNumber())) {
        return std::nullopt;
    }
    return v->stringValue();
}

bool UserDefaults::boolForKey(const std::string& key) const
{
    auto v = objectForKey(key);
    return v && v->boolValue();
}

// A missing key gives 0, just like a stored 0; use objectForKey to tell them apart. A string is
// read by its leading digits, so "12abc" gives 12.
int64_t UserDefaults::integerForKey(const std::string& key) const
{
    auto v = objectForKey(key);
    return v ? v->longLongValue() : 0;
}

double UserDefaults::doubleForKey(const std::string& key) const
{
    auto v = objectForKey(key);
    return v ? v->doubleValue() : 0.0;
}

std::optional<Data> UserDefaults::dataForKey(const std::string& key) const
{
    auto v = objectForKey(key);
    return v ? v->asData() : std::nullopt;
}

std::optional<Array> UserDefaults::arrayForKey(const std::string& key) const
{
    auto v = objectForKey(key);
    if (!v || !v->asArray()) {
        return std::nullopt;
    }
    // asArray() points into the local v, so the array is copied out before v goes away.
    return *v->asArray();
}

std::optional<Dictionary> UserDefaults::dictionaryForKey(const std::string& key) const
{
    auto v = objectForKey(key);
    if (!v || !v->asDictionary()) {
        return std::nullopt;
    }
    return *v->asDictionary();
}

// Setting null removes the key. Observers are told even when the value is unchanged, but a value
// that cannot be written as typed JSON is refused, with nothing stored and nobody told.
bool UserDefaults::setObject(const Value& value, const std::string& key)
{
    if (value.isNull()) {
        removeObjectForKey(key);
        return true;
    }
    bool same = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        same = holds(values_, key, value); // nothing changes, so nothing is left to write
    }
    if (!same) {
        // Tested before storing, because one unwritable value in the dictionary would make every
        // later synchronize() fail. The conversion runs without the lock.
        if (!JSON::toTyped(value)) {
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        values_[key] = value;
        dirty_ = true;
    }
    notifyObservers(key, value);
    return true;
}

void UserDefaults::removeObjectForKey(const std::string& key)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (values_.erase(key) != 0) {
            dirty_ = true;
        }
    }
    // Sent even if the key was not there; the null value stands for removal.
    notifyObservers(key, Value());
}

ObserverToken UserDefaults::addObserverForKey(const std::string& key, std::function<void(const Value&)> block)
{
    if (!block) {
        return {};
    }
    std::lock_guard<std::mutex> lock(observersMutex_);
    const uint64_t id = nextObserver_++;
    // The block is held by shared pointer so that notifyObservers can copy the list cheaply and
    // keep a block alive while it runs.
    observers_.push_back(Observer{id, key, std::make_shared<const std::function<void(const Value&)>>(std::move(block))});
    return ObserverToken{id};
}

void UserDefaults::removeObserver(ObserverToken token)
{
    // Must be declared before the lock: locals are destroyed in reverse order, so the mutex is
    // free by the time captured objects are released, and their destructors may call back in here.
    std::shared_ptr<const std::function<void(const Value&)>> removed; // released outside the lock
    std::lock_guard<std::mutex> lock(observersMutex_);
    for (auto it = observers_.begin(); it != observers_.end(); ++it) {
        if (it->id == token.id) {
            removed = std::move(it->block);
            observers_.erase(it);
            return;
        }
    }
}

// Copies the matching blocks under the lock and runs them after it, in order of registration, on
// the calling thread. A block removed during the round may still be called once from the copy.
void UserDefaults::notifyObservers(const std::string& key, const Value& newValue)
{
    std::vector<std::shared_ptr<const std::function<void(const Value&)>>> blocks;
    {
        std::lock_guard<std::mutex> lock(observersMutex_);
        for (const auto& observer : observers_) {
            if (observer.key == key) {
                blocks.push_back(observer.block);
            }
        }
    }
    for (const auto& block : blocks) {
        (*block)(newValue);
    }
}

// Holds mutex_ through the whole write, so no setter can change a value between the snapshot and
// the clearing of dirty_. A failure leaves dirty_ set and the next call tries again.
bool UserDefaults::synchronize()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!dirty_) {
        return true;
    }
    auto text = JSON::writeTyped(Value(values_));
    if (!text) {
        return false;
    }
    ErrorPtr error;
    std::string folder = path::deletingLastPathComponent(path_);
    // The folder is empty when path_ has no slash, and then there is nothing to create. Modes 0700
    // and 0600 limit folder and file to the owner.
    if (!folder.empty() && !FileManager::defaultManager()->createDirectory(folder, true, 0700, &error)) {
        SystemLog("User defaults folder %s: %s", folder.c_str(), error->localizedDescription().c_str());
        return false;
    }
    if (!writeFileAtomically(path_, Data(std::move(*text)), 0600, &error)) {
        SystemLog("User defaults %s not written: %s", path_.c_str(), error->localizedDescription().c_str());
        return false;
    }
    dirty_ = false;
    return true;
}

} // namespace fw
