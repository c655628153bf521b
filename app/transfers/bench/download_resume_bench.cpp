// A download of a large file by the download queue's operation from nginx
// on loopback (nginx's port standing as the local service's), stopped at
// half and resumed from the bytes on disk by a new operation, beside curl
// stopped at half (-r 0-<half>) and resumed (-C -) on the same URL. The
// operation syncs its file before it reports the end; curl does not, so its
// file is synced after it ends, inside its time, and that sync's own time is
// printed apart. Both files are compared with the source before timing.
// Arguments: the file's size in MiB (1024), rounds (3).
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app_views.h"
#include "fake_app_engine_manager.h"
#include "fw_file.h"
#include "fw_testing.h"
#include "qx_download_operation.h"
#include "test_support.h"
#include "zaz_bench_files.h"
#include "zaz_bench_http.h"

extern char** environ;

namespace {

using zaz_bench::Require;

using zaz_bench::peakKiB;
using zaz_bench::sameFiles;
using zaz_bench::sizeOf;

long curlPeakKiB = 0;

// Seconds to sync the file to disk.
double syncSeconds(const std::string& path)
{
    const auto start = std::chrono::steady_clock::now();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Require(fd >= 0 && fsync(fd) == 0, "sync of curl's file");
    close(fd);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs curl to its end, following its peak resident size.
int runCurl(const std::vector<std::string>& args)
{
    return zaz_bench::runTool(ZAZ_CURL_PATH, args, &curlPeakKiB);
}

} // namespace

int main(int argc, char** argv)
{
    const uint64_t size = (argc > 1 ? std::stoull(argv[1]) : 1024) << 20;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    FILE* out = zaz_bench::ResultsOnlyOnStdout();
    fw::testing::TempAppRoot app;
    // The free-space check reads the documents folder's file system.
    fw::FileManager::defaultManager()->createDirectory(fw::FileManager::documentsDirectory(), true);
    zaz::test::TempDir dir;
    const std::string www = dir.path() + "/www";
    Require(system(("mkdir -p " + www + " " + dir.path() + "/nginx").c_str()) == 0, "folders");
    const std::string source = www + "/big.bin";
    {
        std::ofstream file(source, std::ios::binary);
        std::mt19937_64 random(42);
        std::vector<uint64_t> block(1 << 17);
        for (uint64_t written = 0; written < size; written += block.size() * 8) {
            for (uint64_t& word : block) {
                word = random();
            }
            file.write(reinterpret_cast<const char*>(block.data()),
                       static_cast<std::streamsize>(std::min<uint64_t>(block.size() * 8, size - written)));
        }
        Require(file.good(), "source file");
    }
    zaz_bench::Nginx nginx(ZAZ_NGINX_PATH, www, dir.path() + "/nginx");
    const std::string base = "http://127.0.0.1:" + std::to_string(nginx.port());
    auto engine = std::make_shared<app_testing::FakeAppEngineManager>();
    engine->setLocalHostUrl(fw::URL::fromString(base));
    engine->setLocalHttpHeaders({{"X-zaz-local", "bench"}, {"x-vq-userId", "42"}});
    AppViews::installEngineManager(engine);

    const std::string ours = dir.path() + "/ours.bin";
    const std::string theirs = dir.path() + "/curl.bin";
    const std::string url = base + "/big.bin";
    // One operation from the bytes on disk to its end, or to half the file.
    const auto download = [&](bool stopAtHalf) {
        auto operation = QXDownloadOperation::initWithURL(*fw::URL::fromString(url), "big", ours, int64_t(size),
                                                          std::nullopt, std::nullopt, false, 0);
        std::weak_ptr<QXDownloadOperation> weak = operation;
        if (stopAtHalf) {
            operation->setBlockMethod(
                [weak](int32_t percentage) {
                    auto self = weak.lock();
                    if (self && percentage >= 50) {
                        self->cancelDownload();
                    }
                },
                nullptr);
        }
        fw::OperationQueue queue;
        queue.addOperation(operation);
        while (!operation->isFinished()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return operation;
    };
    long oursPeakKiB = 0;
    const auto oursRun = [&] {
        std::ofstream("/proc/self/clear_refs") << "5";
        std::remove(ours.c_str());
        const auto start = std::chrono::steady_clock::now();
        download(true);
        const uint64_t kept = sizeOf(ours);
        if (!(kept >= size / 2 && kept < size)) {
            fprintf(stderr, "kept %llu of %llu\n", (unsigned long long)kept, (unsigned long long)size);
        }
        Require(kept >= size / 2 && kept < size, "stopped at half");
        Require(!download(false)->getError(), "resumed download");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        oursPeakKiB = std::max(oursPeakKiB, peakKiB("self"));
        return static_cast<double>(size) / seconds;
    };
    std::vector<double> curlSyncs;
    const auto curlRun = [&] {
        std::remove(theirs.c_str());
        const auto start = std::chrono::steady_clock::now();
        Require(runCurl({"curl", "-s", "-H", "X-zaz-local: bench", "-o", theirs, "-r",
                         "0-" + std::to_string(size / 2 - 1), url}) == 0,
                "curl half");
        Require(runCurl({"curl", "-s", "-H", "X-zaz-local: bench", "-C", "-", "-o", theirs, url}) == 0,
                "curl resume");
        curlSyncs.push_back(syncSeconds(theirs));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return static_cast<double>(size) / seconds;
    };
    oursRun();
    curlRun();
    Require(sameFiles(ours, source), "our download");
    Require(sameFiles(theirs, source), "curl's download");

    curlSyncs.clear();
    zaz_bench::CompareRates("app/downloads: download stopped at half and resumed, synced, vs curl -C - and a sync",
                            oursRun, curlRun, rounds, "B", out);
    std::sort(curlSyncs.begin(), curlSyncs.end());
    fprintf(out, "the sync after curl (inside its time): median %.3f s of %zu\n",
            curlSyncs.empty() ? 0.0 : curlSyncs[curlSyncs.size() / 2], curlSyncs.size());
    fprintf(out, "peak resident memory: ours %ld MiB (the whole program), curl %ld MiB\n", oursPeakKiB / 1024,
            curlPeakKiB / 1024);
    AppViews::resetForTesting();
    return 0;
}
