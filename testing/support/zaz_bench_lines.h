// Helpers of the log benchmarks: spreading numbered lines over threads, and
// counting the lines of the written files that hold a text (the same lines
// must reach both sides before a comparison counts).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace zaz_bench {

// Runs n lines split over the given number of threads.
template <typename F>
void OnThreads(int threads, int64_t n, F&& line)
{
    if (threads == 1) {
        for (int64_t i = 0; i < n; i++) {
            line(i);
        }
        return;
    }
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        workers.emplace_back([&, t] {
            for (int64_t i = t; i < n; i += threads) {
                line(i);
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
}

// Lines holding needle in the regular files below dir.
inline size_t CountLines(const std::string& dir, const std::string& needle)
{
    size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            count += line.find(needle) != std::string::npos;
        }
    }
    return count;
}

} // namespace zaz_bench
