// A backup of 200 pictures of 3 MB through the upload engine (queued, then
// access info, the PUT and the upload record each, over loopback HTTPS to
// the storage stand-in) beside `curl -T` of the same files, one at a time,
// to the same stand-in's data path with the same access headers (and, like
// the engine, without waiting for "100 Continue"). Before the
// timing, both sides' bytes are read back and compared with the files.
// The stand-in keeps a connection for as many requests as come on it, so
// the engine (which keeps its connections between requests) and one curl
// with --next each send the whole run over one TLS connection.
//
//     ccd_photo_sync_up_upload_bench [rounds]
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "backup_test_util.h"
#include "ccd_storage.h"
#include "config.h"
#include "family_services.h"
#include "log.h"
#include "photo_sync.h"
#include "photo_sync_down_engine.h"
#include "storage_proxy_services.h"
#include "sync_up_engine.h"
#include "test_support.h"
#include "vcs_proxy.h"
#include "vcs_proxy_test_util.h"
#include "vplhttp2.h"
#include "zaz_bench_compare.h"

extern char** environ;

// The notification connection (up throughout) and the local HTTP service,
// not part of this program.
bool ANSConn_IsActive(void)
{
    return true;
}

struct LocalServers;
LocalServers* LocalServers_Get(void)
{
    return nullptr;
}

uint16_t HttpService_GetPort(LocalServers*)
{
    return 8080;
}

namespace {

constexpr int kPictures = 200;
constexpr size_t kPictureBytes = 3 * 1000 * 1000;
constexpr uint64_t kVistrelId = 500;
constexpr const char* kDevice = "9223372036854775927";

// One PUT target of the reference: an object of the data path.
struct Target {
    std::string url;
    std::vector<std::string> headers; // "name: value"
};

std::string content(int index)
{
    std::string bytes(kPictureBytes, '\0');
    uint32_t x = 2463534242u + (uint32_t)index * 7919u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = (char)x;
    }
    return bytes;
}

// Runs the curl tool with these arguments; true when it exits 0.
bool curl(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    std::string tool = CURL_TOOL;
    argv.push_back(tool.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, CURL_TOOL, nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> curlArgs(const std::string& caFile, const Target& t)
{
    std::vector<std::string> args = {"-sS", "-f", "--cacert", caFile, "-o", "/dev/null"};
    for (const std::string& h : t.headers) {
        args.push_back("-H");
        args.push_back(h);
    }
    args.push_back(t.url);
    return args;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 5;
    // ZAZ_BENCH_DIR puts the pictures and the engine's databases on another
    // file system (a disk, where every commit's sync costs what it does on
    // a device).
    const char* base = getenv("ZAZ_BENCH_DIR");
    if (base == nullptr)
        base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string dir = std::string(base) + "/zaz_sync_up_bench_" + std::to_string(getpid());
    const std::string roll = dir + "/roll";
    std::filesystem::create_directories(roll);
    LOGInit("sync_up_upload_bench", (dir + "/log").c_str());
    for (int level = LOG_LEVEL_TRACE; level < LOG_LEVEL_ERROR; level++)
        LOGEnableLevel(level, false);

    // The engine's own pauses between passes: without them an idle
    // dispatcher would pass again at once, a core busy through the
    // reference's turn.
    ccdConfig.syncUpRetryInterval = 900;
    ccdConfig.syncUpRetryMaxAttempts = 5;
    ccdConfig.syncUpRetryIntervalBaseSec = 60;
    ccdConfig.syncDownRetryInterval = 900;

    familysvc::FamilyServices::Options options;
    options.loggedBodyLimit = 0;
    // Every request of a run on one kept connection, the engine's as curl's:
    // the library's default of five per connection would make the engine,
    // with its three requests per picture, pay three times as many TLS
    // accepts as curl with its one.
    options.requestsPerConnection = 1000000;
    familysvc::FamilyServices server(options);
    familysvc::StorageProxyServices proxy(server);
    const std::string caFile = dir + "/ca.pem";
    zaz_bench::Require(server.authority().writeCaFile(caFile) && server.Start(), "the stand-in started");
    VPLHttp2_SetCaFile(caFile.c_str());
    zaz_bench::Require(proxy_test::SeatUser(dir), "the user is seated");
    proxy_test::ListDataset(kVistrelId, "Vistrel", 1, server.port());
    zaz_bench::Require(SyncDown_Start(proxy_test::kUserId) == 0 && SyncUp_Start(proxy_test::kUserId) == 0,
                       "the engines started");
    char upDir[1024];
    CCDStorage_GetSyncUpDir(sizeof(upDir), upDir);
    const std::string queue = std::string(upDir) + "db";

    std::vector<std::string> files;
    for (int i = 0; i < kPictures; i++) {
        char name[64];
        snprintf(name, sizeof(name), "/IMG_%04d.JPG", i);
        files.push_back(roll + name);
        zaz_bench::Require(zaz::test::WriteFile(files.back(), content(i)), "the pictures are written");
    }

    // Ours: every picture queued under a name of this round, done when the
    // queue is empty again.
    int round = 0;
    auto cpathOf = [&](int r, int i) {
        return std::string(kDevice) + "/r" + std::to_string(r) + "_" +
               std::filesystem::path(files[i]).filename().string();
    };
    auto ours = [&]() {
        const int r = round++;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kPictures; i++)
            zaz_bench::Require(SyncUp_AddJob(files[i], 0, 1, 1, kVistrelId, cpathOf(r, i), 40) == 0, "queued");
        while (backup_test::QueuedJobCount(queue) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (int i = 0; i < kPictures; i++) {
            zaz_bench::Require(proxy.PutsOf(kVistrelId, cpathOf(r, i)) == 1 &&
                                   proxy.ContentOf(kVistrelId, cpathOf(r, i)) == zaz::test::ReadFile(files[i]),
                               "the engine's upload holds the picture's bytes");
        }
        proxy.DropStoredBytes();
        return kPictures * (double)kPictureBytes / seconds;
    };

    // The reference: one object of the data path per picture, its access
    // info asked as the engine asks it, then `curl -T` of each file.
    std::vector<Target> targets(kPictures);
    for (Target& t : targets) {
        std::vector<std::string> names, values;
        zaz_bench::Require(VCSgetAccessInfoForFile(proxy_test::kUserId, kVistrelId, "", "", "PUT", "", "", t.url, names,
                                                   values, "") == 0,
                           "access info for the reference");
        for (size_t h = 0; h < names.size() && h < values.size(); h++)
            t.headers.push_back(names[h] + ": " + values[h]);
    }
    // The body at once, as the engine sends it: no wait for "100 Continue".
    auto putArgs = [&](int i) {
        std::vector<std::string> args = curlArgs(caFile, targets[i]);
        args.insert(args.begin(), {"-T", files[i], "-H", "Expect:"});
        return args;
    };
    auto reference = [&]() {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kPictures; i++)
            zaz_bench::Require(curl(putArgs(i)), "curl -T succeeded");
        return kPictures * (double)kPictureBytes /
               (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    };
    // The same PUTs, one after the other, from one curl process (its
    // connection kept): the transfer without a process start per file.
    // With `close`, each PUT on a connection and a full TLS handshake of its
    // own (no session resumed).
    auto oneCurlWith = [&](bool close) {
        std::vector<std::string> all;
        for (int i = 0; i < kPictures; i++) {
            if (i > 0)
                all.push_back("--next");
            std::vector<std::string> args = putArgs(i);
            if (close)
                args.insert(args.begin(), {"-H", "Connection: close", "--no-sessionid"});
            all.insert(all.end(), args.begin(), args.end());
        }
        const auto start = std::chrono::steady_clock::now();
        zaz_bench::Require(curl(all), "curl -T --next succeeded");
        return kPictures * (double)kPictureBytes /
               (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    };
    auto oneCurl = [&]() { return oneCurlWith(false); };
    auto oneCurlClosing = [&]() { return oneCurlWith(true); };

    // Both sides checked once before the timing: the engine's bytes in the
    // stand-in (inside ours), curl's read back through the data path.
    ours();
    oneCurl();
    const std::string back = dir + "/back";
    for (int i = 0; i < kPictures; i++) {
        std::vector<std::string> args = curlArgs(caFile, targets[i]);
        args[5] = back;
        zaz_bench::Require(curl(args) && zaz::test::ReadFile(back) == zaz::test::ReadFile(files[i]),
                           "curl's upload holds the picture's bytes");
    }
    proxy.DropStoredBytes();

    zaz_bench::CompareRates("sync_up/backup 200 x 3 MB vs curl -T", ours, reference, rounds, "B");
    zaz_bench::CompareRates("sync_up/backup 200 x 3 MB vs one curl -T --next", ours, oneCurl, rounds, "B");
    zaz_bench::CompareRates("sync_up/backup 200 x 3 MB vs one curl -T --next, closing", ours, oneCurlClosing, rounds,
                            "B");

    SyncUp_Stop(false);
    SyncUp_WaitForDispatchers();
    SyncDown_Stop(false);
    SyncDown_WaitForDispatchers();
    server.Stop();
    LOGShutdown();
    std::filesystem::remove_all(dir);
    return 0;
}
