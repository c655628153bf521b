// Shared by the platform layer's tests: collects platform reports and runs a
// check in a fresh process where process-wide "first call" state matters.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "vpl_plat.h"

namespace vpltest {

struct Report {
    std::string msg;
    std::string file;
    int line;
    int level;
};

// Installs itself as the report callback for its lifetime.
class ReportCollector {
public:
    ReportCollector()
    {
        VPL_SetReportCallback(&ReportCollector::Callback);
        Clear();
    }
    ~ReportCollector() { VPL_SetReportCallback(nullptr); }
    static void Clear()
    {
        std::lock_guard<std::mutex> l(Mutex());
        Reports().clear();
    }
    static std::vector<Report> Take()
    {
        std::lock_guard<std::mutex> l(Mutex());
        std::vector<Report> out;
        out.swap(Reports());
        return out;
    }

private:
    static void Callback(const VPL_ReportEntry__t* e)
    {
        std::lock_guard<std::mutex> l(Mutex());
        Reports().push_back({e->msg, e->file ? e->file : "", e->line, e->level});
    }
    static std::mutex& Mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<Report>& Reports()
    {
        static std::vector<Report> r;
        return r;
    }
};

} // namespace vpltest

// Runs body in a freshly started copy of the test program, so that state that
// a process sets once (initialisation, clock base, trace sink) starts clean.
// The body ends the child with exit(0) when every check held.
#define VPLTEST_IN_FRESH_PROCESS(body)                                                                                 \
    do {                                                                                                               \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                                                \
        EXPECT_EXIT(                                                                                                   \
            {                                                                                                          \
                body;                                                                                                  \
                fflush(stdout);                                                                                        \
                _exit(::testing::Test::HasFailure() ? 1 : 0);                                                          \
            },                                                                                                         \
            ::testing::ExitedWithCode(0), "");                                                                         \
    } while (0)
