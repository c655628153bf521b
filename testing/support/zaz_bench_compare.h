// Side-by-side timing for the benchmark programs: our code and a reference
// doing the same work take turns in one process over several rounds, so
// that a busy machine slows both alike, and one line per comparison is
// printed: path, both rates, and the ratio (reference time over ours, so
// above 1 means ours is faster) as median and min-max over the rounds.
#pragma once

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace zaz_bench {

struct Options {
    int rounds = 15;
    // Each side runs about this long per round.
    double roundSeconds = 0.04;
    // Work units per operation, for the printed rates (bytes, lines, ...).
    double unitsPerOp = 1;
    const char* unit = "op";
    // Where the line goes; null for standard output.
    FILE* out = nullptr;
};

// Every benchmark ends by itself, however it ends: the reference servers it
// started (nginx, iperf3's server) are registered here and killed when the
// program stops early, at a failed check or when its time bound passes
// (ZAZ_BENCH_LIMIT seconds, 900 by default; 0 for none), which ends a
// program that hangs.
namespace detail {
inline constexpr int kMaxChildren = 16;
inline volatile sig_atomic_t childCount = 0;
inline volatile pid_t children[kMaxChildren];

// Safe in a signal handler.
inline void killChildren()
{
    for (int i = 0; i < childCount; i++) {
        if (children[i] > 0) {
            // A server started as the leader of its own process group
            // (nginx and its workers) goes with every process of it: a
            // killed nginx master leaves its workers serving otherwise.
            kill(-children[i], SIGKILL);
            kill(children[i], SIGKILL);
        }
    }
}

inline void onTimeBound(int)
{
    static const char text[] = "bench: did not end within its time bound; stopped\n";
    ssize_t written = write(2, text, sizeof(text) - 1);
    (void)written;
    killChildren();
    _exit(2);
}

struct TimeBound {
    TimeBound()
    {
        const char* limit = getenv("ZAZ_BENCH_LIMIT");
        const unsigned long seconds = limit != nullptr ? strtoul(limit, nullptr, 10) : 900;
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_handler = &onTimeBound;
        sigaction(SIGALRM, &action, nullptr);
        alarm(static_cast<unsigned>(seconds));
    }
};
inline TimeBound timeBound;
} // namespace detail

// A reference server the program started, killed if the program stops
// early; Forget it once it has been ended in order.
inline void KillOnEarlyEnd(pid_t pid)
{
    if (pid > 0 && detail::childCount < detail::kMaxChildren) {
        detail::children[detail::childCount] = pid;
        detail::childCount = detail::childCount + 1;
    }
}

inline void Forget(pid_t pid)
{
    for (int i = 0; i < detail::childCount; i++) {
        if (detail::children[i] == pid) {
            detail::children[i] = 0;
        }
    }
}

// Stops the program when the two sides disagree: a faster wrong answer
// proves nothing. It ends at once, the reference servers with it, without
// running the exit handlers: threads of the code under test may still run.
inline void Require(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "bench: results differ: %s\n", what);
        fflush(nullptr);
        detail::killChildren();
        _exit(1);
    }
}

inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Seconds one call of f takes.
inline double Seconds(const std::function<void()>& f)
{
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <typename F>
double SecondsFor(F& f, int64_t n)
{
    auto start = std::chrono::steady_clock::now();
    f(n);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline void FormatRate(char* out, size_t size, double perSecond, const char* unit)
{
    const char* prefix = "";
    if (perSecond >= 1e9) {
        perSecond /= 1e9;
        prefix = "G";
    } else if (perSecond >= 1e6) {
        perSecond /= 1e6;
        prefix = "M";
    } else if (perSecond >= 1e3) {
        perSecond /= 1e3;
        prefix = "k";
    }
    snprintf(out, size, "%.3g %s%s/s", perSecond, prefix, unit);
}

// Prints the project's line for rounds already timed: `units` of work per
// round on each side, the ratio reference time over ours per round. Returns
// the median ratio.
inline double ReportTimes(FILE* out, const char* path, double units, const char* unit,
                          const std::vector<double>& oursTimes, const std::vector<double>& refTimes)
{
    std::vector<double> ratios;
    for (size_t r = 0; r < oursTimes.size(); r++) {
        ratios.push_back(oursTimes[r] > 0 ? refTimes[r] / oursTimes[r] : 0);
    }
    char oursRate[32];
    char refRate[32];
    FormatRate(oursRate, sizeof(oursRate), units / Median(oursTimes), unit);
    FormatRate(refRate, sizeof(refRate), units / Median(refTimes), unit);
    const double ratio = Median(ratios);
    fprintf(out, "%-52s ours %-16s reference %-16s ratio %.2f (%.2f-%.2f)\n", path, oursRate, refRate, ratio,
            *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    fflush(out);
    return ratio;
}

// Runs ours and the reference in turns for `rounds` rounds (who goes first
// alternates), `prepare` before each round and `check` after it, neither
// timed, and prints the line for `units` of work per round.
inline double CompareTurns(FILE* out, const char* path, int rounds, double units, const char* unit,
                           const std::function<void()>& ours, const std::function<void()>& reference,
                           const std::function<void()>& prepare = {}, const std::function<void()>& check = {})
{
    std::vector<double> oursTimes;
    std::vector<double> refTimes;
    for (int r = 0; r < rounds; r++) {
        if (prepare) {
            prepare();
        }
        double a;
        double b;
        if (r % 2 == 0) {
            a = Seconds(ours);
            b = Seconds(reference);
        } else {
            b = Seconds(reference);
            a = Seconds(ours);
        }
        if (check) {
            check();
        }
        oursTimes.push_back(a);
        refTimes.push_back(b);
    }
    return ReportTimes(out, path, units, unit, oursTimes, refTimes);
}

// ours(n) and reference(n) each do n operations. Returns the median ratio.
template <typename Ours, typename Ref>
double Compare(const char* path, Ours&& ours, Ref&& reference, const Options& o = Options())
{
    // ZAZ_BENCH_FILTER=text runs only the comparisons whose path holds it.
    const char* filter = getenv("ZAZ_BENCH_FILTER");
    if (filter != nullptr && strstr(path, filter) == nullptr) {
        return 0;
    }
    // Calibrate on our side: the batch both sides run in every round.
    int64_t n = 1;
    while (SecondsFor(ours, n) < o.roundSeconds / 4 && n < (int64_t(1) << 40)) {
        n *= 2;
    }
    n *= 4;
    std::vector<double> ratios;
    std::vector<double> oursTimes;
    std::vector<double> refTimes;
    for (int r = 0; r < o.rounds; r++) {
        double a;
        double b;
        // Alternate who goes first, so that warm caches or a frequency step
        // favour neither side.
        if (r % 2 == 0) {
            a = SecondsFor(ours, n);
            b = SecondsFor(reference, n);
        } else {
            b = SecondsFor(reference, n);
            a = SecondsFor(ours, n);
        }
        oursTimes.push_back(a);
        refTimes.push_back(b);
        ratios.push_back(a > 0 ? b / a : 0);
    }
    double ratio = Median(ratios);
    char oursRate[32];
    char refRate[32];
    FormatRate(oursRate, sizeof(oursRate), (double)n * o.unitsPerOp / Median(oursTimes), o.unit);
    FormatRate(refRate, sizeof(refRate), (double)n * o.unitsPerOp / Median(refTimes), o.unit);
    FILE* out = o.out != nullptr ? o.out : stdout;
    fprintf(out, "%-52s ours %-16s reference %-16s ratio %.2f (%.2f-%.2f)\n", path, oursRate, refRate, ratio,
            *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    fflush(out);
    return ratio;
}

// Two rates measured in turns (who goes first alternates): prints the
// project's line with the ratio our rate over the reference's, which is the
// reference's time over ours for the same work.
inline double CompareRates(const char* path, const std::function<double()>& ours,
                           const std::function<double()>& reference, int rounds, const char* unit,
                           FILE* out = stdout)
{
    const char* filter = getenv("ZAZ_BENCH_FILTER");
    if (filter != nullptr && strstr(path, filter) == nullptr) {
        return 0;
    }
    std::vector<double> a, b, ratios;
    for (int r = 0; r < rounds; r++) {
        double x, y;
        if (r % 2 == 0) {
            x = ours();
            y = reference();
        } else {
            y = reference();
            x = ours();
        }
        a.push_back(x);
        b.push_back(y);
        ratios.push_back(y > 0 ? x / y : 0);
    }
    char oursRate[32];
    char refRate[32];
    FormatRate(oursRate, sizeof(oursRate), Median(a), unit);
    FormatRate(refRate, sizeof(refRate), Median(b), unit);
    double ratio = Median(ratios);
    fprintf(out, "%-52s ours %-16s reference %-16s ratio %.2f (%.2f-%.2f)\n", path, oursRate, refRate, ratio,
            *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    fflush(out);
    return ratio;
}

} // namespace zaz_bench
