// client/file_share curl: MB/s of one file (1 GiB, ZAZ_BENCH_BIG_MIB to
// change) uploaded in 4 MiB blocks and committed, beside `curl -T` of the
// same file to a PUT route of the same HTTPS server, taking turns; the bytes
// each side stored are compared first. Peak memory of the process is
// printed: the upload holds one block at a time.
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "client_settings.h"
#include "client_views.h"
#include "fake_client_facade_view.h"
#include "fake_engine_manager_view.h"
#include "file_share_services.h"
#include "vplhttp2.h"
#include "yub_file_share.h"
#include "zaz_bench_log.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kBlock = 4194304;
constexpr uint64_t kSeed = 14695981039346656037ull;

class Finish final : public YUBFileShareTransferDelegate {
public:
    void didStartWithRequestId(YUBFileShare*, const std::string&, uint64_t) override {}
    void didProgressWithRequestId(YUBFileShare*, const std::string&, uint64_t) override {}
    void didFinishWithRequestId(YUBFileShare*, const std::string&, int32_t result) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        result_ = result;
        done_.notify_all();
    }
    int32_t wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return result_ != 0; });
        const int32_t r = result_;
        result_ = 0;
        return r;
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    int32_t result_ = 0;
};

void require(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "bench: %s\n", what);
        exit(1);
    }
}

} // namespace

int main()
{
    zaz_bench::ProductLog log("client_file_share_bench");
    FILE* report = log.report();
    const char* mib = getenv("ZAZ_BENCH_BIG_MIB");
    const uint64_t size = (uint64_t)(mib ? atol(mib) : 1024) << 20;

    const std::string folder = "/tmp/client_file_share_bench." + std::to_string(getpid());
    require(system(("mkdir -p " + folder).c_str()) == 0, "folder");
    const std::string path = folder + "/upload.bin";
    uint64_t expected = kSeed;
    uint64_t whole = kSeed;
    {
        std::ofstream out(path, std::ios::binary);
        std::string block(kBlock, '\0');
        for (uint64_t at = 0; at < size; at += kBlock) {
            const uint64_t n = std::min(kBlock, size - at);
            for (uint64_t i = 0; i < n; ++i) {
                block[i] = static_cast<char>(((at + i) * 31 + (at + i) / 65536) & 0xff);
            }
            const std::string piece = block.substr(0, n);
            out.write(piece.data(), (std::streamsize)n);
            expected = familysvc::FileShareServices::Digest(piece) ^ (expected * 1099511628211ull);
            whole = familysvc::FileShareServices::Digest(piece, whole);
        }
    }

    familysvc::FamilyServices::Options options;
    options.loggedBodyLimit = 0;
    familysvc::FamilyServices server(options);
    familysvc::FileShareServices service(server);
    service.SetKeepContent(false);
    std::atomic<uint64_t> curlDigest{0};
    std::atomic<uint64_t> curlSize{0};
    server.Handle("PUT", "/curl-put", [&](const familysvc::Request& request) {
        curlSize = request.body.size();
        curlDigest = familysvc::FileShareServices::Digest(request.body);
        familysvc::Reply reply;
        reply.status = 201;
        return reply;
    });
    require(server.Start(), "server start");
    const std::string caFile = folder + "/ca.pem";
    require(server.authority().writeCaFile(caFile), "CA file");
    VPLHttp2_SetCaFile(caFile.c_str());
    ClientSettings::setForTesting(kFileShareProductionOrigin.key, fw::Value(server.baseUrl()));
    ClientSettings::setForTesting(kFileShareProductionInfraDomain.key, fw::Value(std::string("orvo.com")));
    auto manager = std::make_shared<FakeEngineManagerView>();
    auto account = std::make_shared<VQCCDAccount>();
    account->setUserId(42);
    manager->setUserAccount(account);
    manager->setPartnerId("bench");
    manager->setVqlInfo(fw::Dictionary{{"vqlCredentialHeader", fw::Value(std::string("c"))}});
    manager->setInfraHttpInfo(fw::Dictionary{{"infraUrl", fw::Value(std::string("https://www.orvo.com/"))}}, 0);
    manager->setInfraDomain(std::string("orvo.com"));
    auto facade = std::make_shared<FakeClientFacadeView>();
    facade->setStarted(true);
    facade->setLoggedIn(true);
    ClientViews::installForTesting(manager, facade);
    service.SetCredential("c", "https://www.orvo.com/", "42");
    service.AddFile("bench", "upload.bin", "");
    auto share = YUBFileShare::init();
    auto finish = std::make_shared<Finish>();

    auto ours = [&] {
        fw::ErrorPtr error;
        require(share->uploadAsyncByFileId(std::string("bench"), path, finish, &error).has_value(), "upload began");
        require(finish->wait() == 3, "upload done");
        const auto file = service.files().at("bench");
        require(file.size == size && file.digest == expected, "stored bytes differ from the file");
    };
    const std::string command =
        "curl -s -o /dev/null --cacert '" + caFile + "' -T '" + path + "' '" + server.baseUrl() + "/curl-put'";
    auto reference = [&] {
        require(system(command.c_str()) == 0, "curl ran");
        require(curlSize.load() == size && curlDigest.load() == whole, "curl stored other bytes");
    };
    // Turns of both sides; the stand-in either keeps its connections (as a
    // deployed service does) or closes each after its answer, so that every
    // block pays a new TLS connection.
    long oursPeak = 0;
    auto rounds = [&](bool keepConnections) {
        service.SetCloseConnections(!keepConnections);
        constexpr int kRounds = 3;
        std::vector<double> ratios;
        double oursBest = 0, curlBest = 0;
        for (int r = 0; r < kRounds; r++) {
            auto timed = [](const auto& f) {
                auto t0 = Clock::now();
                f();
                return std::chrono::duration<double>(Clock::now() - t0).count();
            };
            double a, b;
            if (r % 2 == 0) {
                a = timed(ours);
                if (r == 0 && oursPeak == 0) {
                    struct rusage usage {};
                    getrusage(RUSAGE_SELF, &usage);
                    oursPeak = usage.ru_maxrss / 1024; // before curl's whole-file request is held
                }
                b = timed(reference);
            } else {
                b = timed(reference);
                a = timed(ours);
            }
            ratios.push_back(b / a);
            oursBest = std::max(oursBest, (double)size / 1e6 / a);
            curlBest = std::max(curlBest, (double)size / 1e6 / b);
        }
        std::sort(ratios.begin(), ratios.end());
        fprintf(
            report,
            "client/file_share curl -T %llu MiB upload, %s: ours %.1f MB/s, curl %.1f MB/s, ratio %.2f (%.2f-%.2f); "
            "peak memory after our first upload (stand-in included) %ld MiB\n",
            (unsigned long long)(size >> 20), keepConnections ? "connections kept" : "a connection per request",
            oursBest, curlBest, ratios[ratios.size() / 2], ratios.front(), ratios.back(), oursPeak);
    };
    rounds(true);
    rounds(false);
    ClientViews::installForTesting(nullptr, nullptr);
    VPLHttp2_SetCaFile(nullptr);
    require(system(("rm -rf '" + folder + "'").c_str()) == 0, "cleanup");
    return 0;
}
