#include "world_parts.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sqlite3.h>

#include <filesystem>
#include <vector>

#include "test_support.h"

namespace zaz::soak {

namespace fs = std::filesystem;

Fault DrawStepFault(Random& random, const std::function<void(Random& random, int roll, Fault& fault)>& standIn)
{
    Fault f;
    const int roll = static_cast<int>(random.Below(100));
    if (roll < 30) {
        f.kind = "none";
    } else if (roll < 50) {
        f.kind = "crash-point";
        f.crashPoint = 1 + static_cast<int>(random.Below(80));
        f.text = "crash at write point " + std::to_string(f.crashPoint);
    } else if (roll < 60) {
        f.kind = "kill";
        f.killAfterMs = static_cast<int>(random.Below(400));
        f.text = "SIGKILL after " + std::to_string(f.killAfterMs) + " ms";
    } else if (roll < 80) {
        static const std::vector<std::string> calls = {"write", "pwrite", "rename", "fsync", "open",
                                                       "opendir", "unlink", "ftruncate", "read", "stat"};
        static const std::vector<std::pair<int, std::string>> errors = {{EIO, "EIO"}, {ENOSPC, "ENOSPC"},
                                                                        {EINTR, "EINTR"}};
        const std::string call = random.Pick(calls);
        const int nth = 1 + static_cast<int>(random.Below(40));
        const auto& error = random.Pick(errors);
        f.kind = "fail-" + error.second;
        f.failCall = call + " " + std::to_string(nth) + " " + std::to_string(error.first);
        f.text = call + " #" + std::to_string(nth) + " fails with " + error.second;
    } else {
        standIn(random, roll, f);
    }
    if (f.text.empty()) {
        f.text = f.kind;
    }
    return f;
}

std::map<std::string, std::string> LocalFiles(const std::string& root, const std::string& skip)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (!skip.empty() && rel == skip) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) {
            files[rel] = zaz::test::ReadFile(it->path().string());
        }
    }
    return files;
}

bool DatabasesOpen(const std::string& dir, std::string& bad, int& count)
{
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string path = it->path().string();
        const std::string name = it->path().filename().string();
        const bool named = name == "db" || (name.size() > 3 && name.compare(name.size() - 3, 3, ".db") == 0);
        if (!it->is_regular_file() || !named) {
            continue;
        }
        count++;
        sqlite3* db = nullptr;
        bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
        sqlite3_stmt* st = nullptr;
        ok = ok && sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
             sqlite3_step(st) == SQLITE_ROW &&
             std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) == "ok";
        sqlite3_finalize(st);
        sqlite3_close(db);
        if (!ok) {
            bad = path;
            return false;
        }
    }
    return true;
}

bool RewriteInPlace(const std::string& path, const std::string& content)
{
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) {
        return false;
    }
    (void)!pwrite(fd, content.data(), content.size(), 0);
    (void)!ftruncate(fd, static_cast<off_t>(content.size()));
    close(fd);
    return true;
}

void SetFileTimes(const std::string& path, time_t when)
{
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = when;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::string Difference(const std::string& side, const std::map<std::string, std::string>& has,
                       const std::map<std::string, std::string>& should)
{
    for (const auto& [path, content] : should) {
        auto it = has.find(path);
        if (it == has.end()) {
            return side + " lost " + path;
        }
        if (it->second != content) {
            return side + " holds " + path + " with other bytes (" + std::to_string(it->second.size()) +
                   " bytes, " + std::to_string(content.size()) + " expected)";
        }
    }
    for (const auto& [path, content] : has) {
        if (should.count(path) == 0) {
            return side + " holds " + path + ", which it should not (" + std::to_string(content.size()) + " bytes)";
        }
    }
    return std::string();
}

} // namespace zaz::soak
