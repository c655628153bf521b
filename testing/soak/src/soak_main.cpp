// zaz_soak --seed S --steps N [--world NAME]
// Runs N steps of the world drawn from seed S (the world too when none is
// named) and prints what was done; a finding prints the seed, the step, the
// steps that led to it and the command that walks them again, and the run
// exits 1. The last line tallies the run for scripts/soak:
//   tally steps=N findings=F fault.KIND=COUNT ...
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "soak.h"
#include "test_support.h"

namespace zaz::soak {

World* MakeSyncWorld(int type, int version);
World* MakeBackupWorld();

std::string Random::Bytes(size_t n)
{
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; i += 8) {
        uint64_t word = engine_();
        for (size_t j = i; j < n && j < i + 8; j++) {
            bytes[j] = static_cast<char>(word & 0xff);
            word >>= 8;
        }
    }
    return bytes;
}

std::vector<std::string> WorldNames()
{
    return {"upload", "two-way", "backup", "upload2", "two-way2"};
}

World* MakeWorld(const std::string& name)
{
    if (name == "upload") {
        return MakeSyncWorld(1, 1);
    }
    if (name == "two-way") {
        return MakeSyncWorld(0, 1);
    }
    if (name == "upload2") {
        return MakeSyncWorld(1, 2);
    }
    if (name == "two-way2") {
        return MakeSyncWorld(0, 2);
    }
    if (name == "backup") {
        return MakeBackupWorld();
    }
    return nullptr;
}

} // namespace zaz::soak

namespace {

FILE* out = stdout;

// The engine's helpers inherit the soak's standard output and error, where
// their logs and any sanitizer report go: those go to a file of their own,
// the soak's own lines to what standard output was.
bool divertEngineOutput(const std::string& path)
{
    const int own = dup(1);
    const int log = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    if (own < 0 || log < 0) {
        return false;
    }
    fflush(stdout);
    fflush(stderr);
    dup2(log, 1);
    dup2(log, 2);
    close(log);
    out = fdopen(own, "w");
    return out != nullptr;
}

// The last lines of the engine's output, for a finding; the whole of it is
// kept in the working folder.
void printEngineTail(const std::string& path, size_t lines, uint64_t seed)
{
    const std::string text = zaz::test::ReadFile(path);
    const std::string kept = "zaz_soak-" + std::to_string(seed) + ".log";
    if (zaz::test::WriteFile(kept, text)) {
        fprintf(out, "the engine's output is kept in %s\n", kept.c_str());
    }
    size_t start = text.size();
    for (size_t n = 0; start > 0 && n <= lines; n++) {
        start = text.rfind('\n', start - 1);
        if (start == std::string::npos) {
            start = 0;
            break;
        }
    }
    fprintf(out, "the engine's last lines (%s):\n%s\n", path.c_str(), text.substr(start).c_str());
}

// The error lines the engine logged from `offset` of its output on.
std::vector<std::string> errorLines(const std::string& path, size_t offset)
{
    const std::string text = zaz::test::ReadFile(path);
    std::vector<std::string> lines;
    size_t at = offset < text.size() ? offset : text.size();
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(at, end - at);
        if (line.find("##ERR##") != std::string::npos || line.find("##CRITICAL##") != std::string::npos) {
            lines.push_back(line);
        }
        at = end + 1;
    }
    return lines;
}

void printTally(const zaz::soak::Tally& tally)
{
    fprintf(out, "tally steps=%d findings=%zu", tally.steps, tally.findings.size());
    for (const auto& [kind, count] : tally.faults) {
        fprintf(out, " fault.%s=%d", kind.c_str(), count);
    }
    fprintf(out, "\n");
    fflush(out);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace zaz::soak;
    uint64_t seed = 1;
    int steps = 10;
    std::string world;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--seed") == 0) {
            seed = strtoull(argv[i + 1], nullptr, 10);
        } else if (strcmp(argv[i], "--steps") == 0) {
            steps = atoi(argv[i + 1]);
        } else if (strcmp(argv[i], "--world") == 0) {
            world = argv[i + 1];
        } else {
            fprintf(stderr, "usage: zaz_soak --seed S --steps N [--world upload|two-way|backup|upload2|two-way2]\n");
            return 2;
        }
    }
    Random random(seed);
    // The world is the seed's first draw unless it was named.
    const std::string drawn = random.Pick(WorldNames());
    if (world.empty()) {
        world = drawn;
    }
    std::unique_ptr<World> w(MakeWorld(world));
    if (!w) {
        fprintf(stderr, "zaz_soak: no world named %s\n", world.c_str());
        return 2;
    }
    const std::string replay = "zaz_soak --seed " + std::to_string(seed) + " --world " + world + " --steps ";
    std::string why;
    Tally tally;
    zaz::test::TempDir logDir;
    const std::string engineLog = logDir.file("engine.log");
    if (!divertEngineOutput(engineLog)) {
        fprintf(stderr, "zaz_soak: cannot write %s\n", engineLog.c_str());
        return 2;
    }
    if (!w->SetUp(why)) {
        fprintf(out, "zaz_soak: %s\n", why.c_str());
        return 2;
    }
    std::vector<Step> log;
    for (int n = 1; n <= steps; n++) {
        Step step;
        step.number = n;
        step.action = w->Act(random);
        Fault fault = w->DrawFault(random);
        step.fault = fault.text;
        tally.faults[fault.kind]++;
        log.push_back(step);
        fprintf(out, "seed %llu step %d: %s | %s\n", static_cast<unsigned long long>(seed), n, step.action.c_str(),
                step.fault.c_str());
        fflush(out);
        printf("==== soak step %d: %s | %s\n", n, step.action.c_str(), step.fault.c_str());
        fflush(stdout);
        const size_t logged = zaz::test::ReadFile(engineLog).size();
        std::string finding = w->Run(fault);
        if (finding.empty()) {
            finding = w->Check();
        }
        if (finding.empty()) {
            for (const std::string& line : errorLines(engineLog, logged)) {
                if (!w->Explains(fault, line)) {
                    finding = "the engine logged an error that nothing of the step explains: " + line;
                    break;
                }
            }
        }
        tally.steps = n;
        if (!finding.empty()) {
            tally.findings.push_back(finding);
            printEngineTail(engineLog, 40, seed);
            fprintf(out, "FINDING seed %llu world %s step %d: %s\n", static_cast<unsigned long long>(seed),
                    world.c_str(), n, finding.c_str());
            fprintf(out, "the steps that led to it:\n");
            for (const Step& s : log) {
                fprintf(out, "  %d. %s | %s\n", s.number, s.action.c_str(), s.fault.c_str());
            }
            fprintf(out, "replay: %s%d\n", replay.c_str(), n);
            break;
        }
    }
    printTally(tally);
    return tally.findings.empty() ? 0 : 1;
}
