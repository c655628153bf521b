// The seeded random soak: one run is a seed and a number of steps; each step
// draws, from the seed alone, an action of the world (what the user or a
// second device does to the files) and a fault (the engine killed, a system
// call failing once, the cloud answering badly), lets the engine settle and
// checks what must always hold. The draws never depend on what the engine
// did, so `zaz_soak --seed S --steps N` walks the same steps again.
#pragma once

#include <stdint.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace zaz::soak {

// The run's one source of chance.
class Random {
public:
    explicit Random(uint64_t seed) : engine_(seed) {}
    // 0 .. n-1 (0 when n is 0).
    uint64_t Below(uint64_t n) { return n == 0 ? 0 : std::uniform_int_distribution<uint64_t>(0, n - 1)(engine_); }
    bool Percent(int p) { return static_cast<int>(Below(100)) < p; }
    // n bytes drawn from the seed.
    std::string Bytes(size_t n);
    template <typename T> const T& Pick(const std::vector<T>& from) { return from[Below(from.size())]; }

private:
    std::mt19937_64 engine_;
};

// What one step did, for the replay.
struct Step {
    int number = 0;
    std::string action;
    std::string fault;
};

// What a run counts: the steps done, the faults injected by kind, and what
// it found.
struct Tally {
    int steps = 0;
    std::map<std::string, int> faults;
    std::vector<std::string> findings;
};

// How the engine's process is to be troubled during one step.
struct Fault {
    std::string kind; // "none", "crash-point", "kill", "fail-EIO", "http-500", ...
    std::string text; // for the step log
    int crashPoint = 0;    // > 0: the engine ends at this write point
    int killAfterMs = -1;  // >= 0: the soak kills the engine this long after its start
    std::string failCall;  // "CALL NTH ERRNO": one system call fails once
};

// A world the soak drives: it owns the engine's folders and the stand-in.
class World {
public:
    virtual ~World() = default;
    virtual std::string Name() const = 0;
    // false (with the reason in `why`) when the world could not be set up.
    virtual bool SetUp(std::string& why) = 0;
    // Applies one action drawn from `random`: what it did, for the log.
    virtual std::string Act(Random& random) = 0;
    // Draws one fault; arms what the stand-in does itself.
    virtual Fault DrawFault(Random& random) = 0;
    // Runs the engine through the step (with its fault, and then restarted
    // until it settles); an empty string, or the finding.
    virtual std::string Run(const Fault& fault) = 0;
    // What must hold once the engine settled: empty, or the finding.
    virtual std::string Check() = 0;
    // Whether an error line of the engine's log during a step is explained:
    // by the step's fault (a process ended anywhere, a failing call or a
    // bad answer leaves errors behind it, in the start it troubled and in
    // the one that takes over), or, for the world, as part of its normal
    // work. A line nothing explains is a finding.
    virtual bool Explains(const Fault& fault, const std::string& line) const
    {
        (void)line;
        return fault.kind != "none";
    }
};

// The worlds by name: "upload", "two-way", "backup", and "upload2" and
// "two-way2", the sync worlds with more of the world and its faults drawn.
std::vector<std::string> WorldNames();
World* MakeWorld(const std::string& name);

} // namespace zaz::soak
