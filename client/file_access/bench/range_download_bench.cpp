// A new download of a large file from nginx on loopback (under an /rf/file/
// path, nginx's port standing as the local service's), cancelled at half and
// then resumed at the file's size, beside curl stopped at half (-r 0-<half>)
// and resumed (-C -). Both files are compared with the source before timing.
// Arguments: the file's size in MiB (1024), rounds (3).
#include <spawn.h>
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

#include "client_views.h"
#include "fake_engine_manager_view.h"
#include "fw_testing.h"
#include "test_support.h"
#include "yub_async_download_operation.h"
#include "yub_ccdlh_commander.h"
#include "zaz_bench_files.h"
#include "zaz_bench_http.h"

extern char** environ;

namespace {

using zaz_bench::Require;

// Cancels its download once half the file has come.
class StopAtHalf final : public YUBRemoteFileAccessTransferDelegate {
public:
    explicit StopAtHalf(uint64_t half) : half_(half) {}
    void didStartWithRequestId(YUBRemoteFileAccess*, const std::string&, uint64_t) override {}
    void didProgressWithRequestId(YUBRemoteFileAccess*, const std::string&, uint64_t done) override
    {
        if (done >= half_) {
            if (auto operation = operation_.lock()) {
                operation->cancel();
            }
        }
    }
    void didFinishWithRequestId(YUBRemoteFileAccess*, const std::string&, int32_t) override {}
    std::weak_ptr<fw::Operation> operation_;

private:
    const uint64_t half_;
};

using zaz_bench::peakKiB;
using zaz_bench::sameFiles;
using zaz_bench::sizeOf;

long curlPeakKiB = 0;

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
    zaz::test::TempDir dir;
    const std::string www = dir.path() + "/www";
    const std::string folder = www + "/rf/file/77";
    Require(system(("mkdir -p " + folder + " " + dir.path() + "/nginx " + dir.path() + "/docs/cc").c_str()) == 0,
            "folders");
    const std::string source = folder + "/big.bin";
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
    const std::string port = std::to_string(nginx.port());
    const std::string documents = dir.path() + "/docs";
    chmod((documents + "/cc").c_str(), 0700);
    Require(zaz::test::WriteFile(documents + "/cc/iotp", port) && zaz::test::WriteFile(documents + "/cc/iotk", "bench"),
            "service files");
    chmod((documents + "/cc/iotp").c_str(), 0600);
    chmod((documents + "/cc/iotk").c_str(), 0600);

    auto view = std::make_shared<FakeEngineManagerView>();
    view->setCcdlhCommander(std::make_shared<YUBCCDLHCommander>(*view, documents));
    view->setRemoteURLBase("http://127.0.0.1:" + port + "/rf/file");
    ClientViews::installForTesting(view, nullptr);

    const std::string ours = dir.path() + "/ours.bin";
    const std::string theirs = dir.path() + "/curl.bin";
    const std::string url = "http://127.0.0.1:" + port + "/rf/file/77/big.bin";
    // Runs one download of `ours` from `from` to its end.
    const auto download = [&](uint64_t from, const std::shared_ptr<StopAtHalf>& stop) {
        auto operation = std::make_shared<YUBAsyncDownloadOperation>("1", stop, 10, "big.bin", ours, from, 77);
        if (stop) {
            stop->operation_ = operation;
        }
        operation->start();
        while (!operation->isFinished()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return operation;
    };
    long oursPeakKiB = 0;
    const auto oursRun = [&] {
        // Our peak is the program's, from here: its high-water mark is reset.
        std::ofstream("/proc/self/clear_refs") << "5";
        std::remove(ours.c_str());
        const auto start = std::chrono::steady_clock::now();
        download(0, std::make_shared<StopAtHalf>(size / 2));
        const uint64_t kept = sizeOf(ours);
        Require(kept >= size / 2 && kept < size, "stopped at half");
        Require(!download(kept, nullptr)->getError(), "resumed download");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        oursPeakKiB = std::max(oursPeakKiB, peakKiB("self"));
        return static_cast<double>(size) / seconds;
    };
    const auto curlRun = [&] {
        std::remove(theirs.c_str());
        const auto start = std::chrono::steady_clock::now();
        Require(runCurl({"curl", "-s", "-o", theirs, "-r", "0-" + std::to_string(size / 2 - 1), url}) == 0, "curl half");
        Require(runCurl({"curl", "-s", "-C", "-", "-o", theirs, url}) == 0, "curl resume");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return static_cast<double>(size) / seconds;
    };
    oursRun();
    curlRun();
    Require(sameFiles(ours, source), "our download");
    Require(sameFiles(theirs, source), "curl's download");

    zaz_bench::CompareRates("remote download stopped at half and resumed vs curl -C - from nginx (MB/s)", oursRun,
                            curlRun, rounds, "B", out);
    fprintf(out, "peak resident memory: ours %ld MiB (the whole program), curl %ld MiB\n", oursPeakKiB / 1024,
            curlPeakKiB / 1024);
    ClientViews::installForTesting(nullptr, nullptr);
    return 0;
}
