// Helpers of the download benchmarks: file sizes and comparisons, a
// process's peak resident size, and a reference tool run to its end with its
// peak followed.
#pragma once

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zaz_bench {

inline uint64_t sizeOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

inline bool sameFiles(const std::string& a, const std::string& b)
{
    std::ifstream x(a, std::ios::binary);
    std::ifstream y(b, std::ios::binary);
    std::vector<char> p(1 << 20);
    std::vector<char> q(1 << 20);
    while (x && y) {
        x.read(p.data(), p.size());
        y.read(q.data(), q.size());
        if (x.gcount() != y.gcount() || memcmp(p.data(), q.data(), x.gcount()) != 0) {
            return false;
        }
    }
    return x.eof() && y.eof();
}

// The high-water resident size of a process, in KiB (0 when unknown).
inline long peakKiB(const std::string& pid)
{
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

// Runs `tool` with `args` (args[0] its name) to its end; `peak` follows its
// peak resident size. The exit status, or -1.
inline int runTool(const char* tool, const std::vector<std::string>& args, long* peak)
{
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, tool, nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        *peak = std::max(*peak, peakKiB(std::to_string(pid)));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace zaz_bench
