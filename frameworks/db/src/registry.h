// The process's connections by database file, and the removals waiting for
// them.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace fw::db::detail {

struct Registration {
    std::string key;  // the file, whichever path reached it
    std::string path; // as the connection named it, for log lines
    // The thread that alone can close it (none: any thread may).
    std::atomic<std::thread::id> boundThread{};
    // How many writes on the file's connections in this process have ended,
    // shared by all of them: a connection waiting for another's lock wakes
    // when it moves.
    std::shared_ptr<std::atomic<unsigned long>> writesEnded;
    ~Registration();
};

// Counts one connection to path, after any removal of its files has ended.
std::unique_ptr<Registration> registerConnection(const std::string& path);

} // namespace fw::db::detail
