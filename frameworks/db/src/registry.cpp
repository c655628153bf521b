// Connections by file, and the removal of a database's files.
#include "registry.h"

#include <map>
#include <vector>

#include "fw_condition.h"
#include "fw_db.h"
#include "fw_log.h"
#include "vpl_fs.h"
#include "vpl_time.h"

namespace fw::db {

namespace detail {
namespace {

struct FileState {
    std::vector<Registration*> connections;
    std::shared_ptr<std::atomic<unsigned long>> writesEnded = std::make_shared<std::atomic<unsigned long>>(0);
    bool removing = false;
};

struct Registry {
    fw::Condition changed; // its lock guards files
    std::map<std::string, FileState> files;
};

Registry& registry()
{
    static Registry* r = new Registry; // outlives every static connection
    return *r;
}

// The folder by its device and inode (so two paths through links to one
// folder meet) and the file's name in it; the plain path when the folder
// cannot be read.
std::string fileKey(const std::string& path)
{
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    VPLFS_stat__t st{};
    if (VPLFS_Stat(folder.c_str(), &st) != 0) {
        return path;
    }
    return std::to_string(st.device) + ":" + std::to_string(st.inode) + "/" + name;
}

// Waits, under the registry's lock, until pred holds or the deadline passes.
template <class Pred>
bool waitUntil(fw::dispatch::Deadline deadline, Pred pred)
{
    Registry& r = registry();
    if (deadline.isForever()) {
        r.changed.wait(pred);
        return true;
    }
    fw::Condition::Guard guard(r.changed);
    while (!pred()) {
        VPLTime__t now = VPLTime_GetMonotonicTime();
        if (now >= deadline.monotonic()) {
            return false;
        }
        r.changed.waitFor(double(deadline.monotonic() - now) / 1e6, pred);
    }
    return true;
}

} // namespace

std::unique_ptr<Registration> registerConnection(const std::string& path)
{
    auto reg = std::make_unique<Registration>();
    reg->key = fileKey(path);
    reg->path = path;
    Registry& r = registry();
    fw::Condition::Guard guard(r.changed);
    r.changed.wait([&] { return !r.files[reg->key].removing; });
    FileState& file = r.files[reg->key];
    file.connections.push_back(reg.get());
    reg->writesEnded = file.writesEnded;
    return reg;
}

Registration::~Registration()
{
    Registry& r = registry();
    fw::Condition::Guard guard(r.changed);
    auto it = r.files.find(key);
    if (it != r.files.end()) {
        std::erase(it->second.connections, this);
        if (it->second.connections.empty() && !it->second.removing) {
            r.files.erase(it);
        }
    }
    r.changed.broadcast();
}

} // namespace detail

int openConnectionCount(const std::string& path)
{
    detail::Registry& r = detail::registry();
    std::string key = detail::fileKey(path);
    fw::Condition::Guard guard(r.changed);
    auto it = r.files.find(key);
    return it == r.files.end() ? 0 : static_cast<int>(it->second.connections.size());
}

bool removeDatabaseFiles(const std::string& path, fw::dispatch::Deadline deadline)
{
    detail::Registry& r = detail::registry();
    std::string key = detail::fileKey(path);
    fw::Condition::Guard guard(r.changed);
    // One removal of a file at a time.
    if (!detail::waitUntil(deadline, [&] { return !r.files[key].removing; })) {
        SystemLog("Database %s not removed: another removal of it did not end in time", path.c_str());
        return false;
    }
    for (const detail::Registration* c : r.files[key].connections) {
        if (c->boundThread.load() == std::this_thread::get_id()) {
            SystemLog("Database %s not removed: its connection through %s is held by this thread and would "
                      "never close while it waits",
                      path.c_str(), c->path.c_str());
            return false;
        }
    }
    r.files[key].removing = true;
    bool closed = detail::waitUntil(deadline, [&] { return r.files[key].connections.empty(); });
    bool removed = false;
    if (closed) {
        // The companions first: a -wal left beside a new file would be
        // replayed into it. unlink removes a link itself, never its target.
        removed = true;
        for (const char* suffix : {"-wal", "-shm", "-journal", ""}) {
            std::string file = path + suffix;
            int rc = removed ? VPLFile_Delete(file.c_str()) : 0;
            if (rc != 0 && rc != VPL_ERR_NOENT) {
                SystemLog("Database file %s not removed: %d", file.c_str(), rc);
                removed = false;
            }
        }
    } else {
        SystemLog("Database %s not removed: %zu connection(s) still open at the deadline", path.c_str(),
                  r.files[key].connections.size());
    }
    r.files[key].removing = false;
    if (r.files[key].connections.empty()) {
        r.files.erase(key);
    }
    r.changed.broadcast();
    return removed;
}

ConnectionRegistration::ConnectionRegistration(const std::string& path)
    : registration_(detail::registerConnection(path))
{
}

ConnectionRegistration::~ConnectionRegistration() = default;

} // namespace fw::db
