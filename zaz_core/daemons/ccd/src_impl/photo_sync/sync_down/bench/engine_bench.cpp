// The download engine against the storage stand-in over HTTPS on loopback
// (the engine tests' set-up: the user seated in the real engine cache),
// each side beside libcurl's easy interface sending the very GET requests
// the engine sent (same targets, same headers, one at a time on one kept
// connection), taking turns:
//  - change detection: 1,000 new photos in 2 pages of changes, each
//    photo's metadata asked, its rows and jobs written;
//  - downloads: photos of 2 to 5 MB downloaded and copied back one at a
//    time (their metadata asked, the body read into the engine's temporary
//    file, then placed), beside libcurl writing each body to a file.
// Both sides must agree (same pages, same bytes) before a figure is printed.
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "cache.h"
#include "cache_internal.h"
#include "file_utils.h"
#include "log.h"
#include "photo_sync_down_engine_fixture.h"
#include "test_support.h"
#include "vpl_fs.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_log.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3;
constexpr int kPhotos = 1000;   // change detection: 2 pages of 500
constexpr int kDownloads = 40;  // 2 to 5 MB each: 140 MB held by the stand-in

double since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A request the engine sent, as libcurl sends it again.
struct Replay {
    std::string url;
    std::vector<std::string> headers;
};

size_t toString(char* data, size_t size, size_t n, void* out)
{
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

size_t toFile(char* data, size_t size, size_t n, void* out)
{
    return fwrite(data, size, n, static_cast<FILE*>(out)) * size;
}

// libcurl on one handle (its connection kept between requests). Each body
// goes to a string, or to a file of dir when dir is set; returns the bytes
// received, or 0 when a request failed.
uint64_t replayAll(const std::vector<Replay>& requests, const std::string& caFile, const std::string& dir,
                   std::vector<std::string>* bodies)
{
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
    uint64_t total = 0;
    int index = 0;
    for (const Replay& r : requests) {
        curl_slist* headers = nullptr;
        for (const std::string& h : r.headers)
            headers = curl_slist_append(headers, h.c_str());
        std::string body;
        FILE* file = nullptr;
        curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
        if (dir.empty()) {
            curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, toString);
            curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
        } else {
            file = fopen((dir + "/" + std::to_string(index++)).c_str(), "wb");
            curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, toFile);
            curl_easy_setopt(c, CURLOPT_WRITEDATA, file);
        }
        const CURLcode rc = curl_easy_perform(c);
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        curl_off_t got = 0;
        curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &got);
        curl_slist_free_all(headers);
        if (file != nullptr && fclose(file) != 0)
            status = 0;
        if (rc != CURLE_OK || status != 200) {
            fprintf(stderr, "bench: %s answered %ld (%d)\n", r.url.c_str(), status, (int)rc);
            total = 0;
            break;
        }
        total += (uint64_t)got;
        if (bodies != nullptr)
            bodies->push_back(std::move(body));
    }
    curl_easy_cleanup(c);
    return total;
}

class Bench : public engine_test::SyncDownEngineTest {
public:
    void TestBody() override {}

    void start()
    {
        batchedLog_ = true;
        SetUp();
        ASSERT_EQ(0, Cache_LockWrite());
        auto* details = ActivePlayerList[0].cachedData.mutable_details();
        details->add_camera_download_low_res_dirs()->set_dir(root_.path() + "/pictures/low");
        details->set_enable_index_syncdown(true);
        Cache_Unlock();
    }
    void stop() { TearDown(); }

    // The GET requests the stand-in received since the last call, as
    // libcurl would send them.
    std::vector<Replay> sent()
    {
        std::vector<Replay> out;
        for (const familysvc::Request& r : TakeRequests()) {
            if (r.method != "GET")
                continue;
            Replay replay{Base() + r.target, {}};
            for (const auto& [name, value] : r.headers) {
                if (name == "host" || name == "connection" || name == "content-length" || name == "user-agent" ||
                    name == "accept")
                    continue;
                replay.headers.push_back(name + ": " + value);
            }
            out.push_back(std::move(replay));
        }
        return out;
    }
    std::string caFile() { return root_.file("ca.pem"); }
    std::string scratch(const std::string& name)
    {
        const std::string dir = root_.path() + "/" + name;
        zaz_bench::Require(Util_CreatePathEx((dir + "/x").c_str(), 0, 1) == 0, "scratch folder made");
        return dir;
    }

    // ---- change detection ----------------------------------------------------
    // Stores a new batch of photos (with previews) in the backup stream.
    void publish(int round)
    {
        for (int i = 0; i < kPhotos; i++) {
            char name[96];
            snprintf(name, sizeof(name), "photos/R%d/20130102_%06d.jpg", round, i);
            proxy_->AddFile(engine_test::kVistrelId, name, "x");
            proxy_->SetPreview(engine_test::kVistrelId, name, "p");
        }
        TakeRequests();
    }
    // One change-detection pass from the stored version; the requests sent.
    double detect(std::vector<Replay>* requests)
    {
        uint64_t version = 0;
        Engine()->Jobs()->GetDatasetVersion(engine_test::kVistrelId, version);
        const auto t0 = Clock::now();
        zaz_bench::Require(Engine()->getChanges(engine_test::kVistrelId, version) == 0, "changes read");
        const double t = since(t0);
        uint64_t after = 0;
        Engine()->Jobs()->GetDatasetVersion(engine_test::kVistrelId, after);
        zaz_bench::Require(after > version, "the version moved on");
        std::vector<Replay> got = sent();
        if (requests != nullptr)
            *requests = std::move(got);
        return t;
    }
    int jobs()
    {
        int n = 0;
        SyncDownJob job;
        while (Engine()->getJobDownloadReady(VPLTime_GetWallClockTime() + 1, job) == 0 && n < 4 * kPhotos) {
            Engine()->Jobs()->RemoveJob(job.id);
            n++;
        }
        return n;
    }

    // ---- downloads -------------------------------------------------------------
    void storePhotos()
    {
        for (int i = 0; i < kDownloads; i++) {
            const size_t size = 2000000 + (size_t)i * 3000000 / kDownloads;
            contents_.push_back(engine_test::pattern(size, i));
            char name[64];
            snprintf(name, sizeof(name), "photos/Big/IMG_%04d.JPG", i);
            names_.push_back(name);
            cids_.push_back(proxy_->AddFile(engine_test::kVistrelId, name, contents_.back()));
            VistrelItemRow row;
            row.compId = cids_.back();
            row.name = name;
            row.rev = 1;
            row.title = name + 11;
            row.albumName = "Big";
            uint64_t rowId = 0;
            bool bySyncUp = false;
            zaz_bench::Require(Engine()->Jobs()->AddVistrelItem(row, rowId, bySyncUp) == 0, "item row");
        }
    }
    // Queues every photo for the round's folder, then downloads and places
    // them one at a time; the requests sent.
    double download(int round, std::vector<Replay>& requests)
    {
        const std::string dir = fullDir_ + "/round" + std::to_string(round);
        for (int i = 0; i < kDownloads; i++) {
            uint64_t jobId = 0;
            zaz_bench::Require(Engine()->Jobs()->AddJob(engine_test::kVistrelId, names_[i], cids_[i],
                                                        dir + "/" + names_[i].substr(11), 50, 1, jobId) == 0,
                               "job queued");
        }
        TakeRequests();
        const auto t0 = Clock::now();
        int placed = 0;
        SyncDownJob job;
        while (placed < kDownloads && Engine()->getJobDownloadReady(VPLTime_GetWallClockTime() + 1, job) == 0) {
            zaz_bench::Require(Engine()->tryDownload(job) == 0, "photo downloaded");
            SyncDownJob ready;
            zaz_bench::Require(Engine()->getJobCopybackReady(VPLTime_GetWallClockTime() + 1, ready) == 0,
                               "photo ready to place");
            zaz_bench::Require(Engine()->tryCopyback(ready) == 0, "photo placed");
            placed++;
        }
        const double t = since(t0);
        zaz_bench::Require(placed == kDownloads, "every photo placed");
        for (int i = 0; i < kDownloads; i++)
            zaz_bench::Require(zaz::test::ReadFile(dir + "/" + names_[i].substr(11)) == contents_[i],
                               "each photo whole in its place");
        requests = sent();
        zaz_bench::Require(system(("rm -rf '" + dir + "'").c_str()) == 0, "round's photos removed");
        return t;
    }
    uint64_t bytes() const
    {
        uint64_t n = 0;
        for (const std::string& c : contents_)
            n += c.size();
        return n;
    }

private:
    std::vector<std::string> contents_;
    std::vector<std::string> names_;
    std::vector<uint64_t> cids_;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report(FILE* out, const char* path, double units, const char* unit, const std::vector<double>& ours,
            const std::vector<double>& reference)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size(); i++)
        ratios.push_back(reference[i] / ours[i]);
    char oursRate[32];
    char refRate[32];
    zaz_bench::FormatRate(oursRate, sizeof(oursRate), units / median(ours), unit);
    zaz_bench::FormatRate(refRate, sizeof(refRate), units / median(reference), unit);
    fprintf(out, "%-52s ours %-16s reference %-16s ratio %.2f (%.2f-%.2f)\n", path, oursRate, refRate,
            median(ratios), *std::min_element(ratios.begin(), ratios.end()),
            *std::max_element(ratios.begin(), ratios.end()));
    fflush(out);
}

// Who goes first alternates, so that warm caches favour neither side.
template <typename Ours, typename Ref>
void takeTurns(int round, Ours& ours, Ref& reference)
{
    if (round % 2 == 1) {
        ours();
        reference();
    } else {
        reference();
        ours();
    }
}

bool selected(const char* path)
{
    const char* filter = getenv("ZAZ_BENCH_FILTER");
    return filter == nullptr || strstr(path, filter) != nullptr;
}

} // namespace

int main()
{
    zaz_bench::ProductLog log("ccd_photo_sync_down_engine_bench");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Bench bench;
    bench.start();

    const char* changesPath = "photo_sync_down/change detection 1k curl";
    if (selected(changesPath)) {
        // The reference sends what the first pass sent: the pages and the
        // metadata of each photo.
        bench.publish(0);
        std::vector<Replay> requests;
        bench.detect(&requests);
        zaz_bench::Require(bench.jobs() >= kPhotos, "a job for each photo");
        std::vector<std::string> bodies;
        zaz_bench::Require(replayAll(requests, bench.caFile(), "", &bodies) > 0, "libcurl read the same requests");
        int pages = 0;
        for (const Replay& r : requests)
            pages += r.url.find("/datasetchanges/") != std::string::npos;
        zaz_bench::Require(pages == kPhotos / 500 + 1 || pages == kPhotos / 500, "the pages read");
        std::vector<double> ours, reference;
        for (int r = 1; r <= kRounds; r++) {
            bench.publish(r);
            auto oursSide = [&] {
                ours.push_back(bench.detect(nullptr));
                zaz_bench::Require(bench.jobs() >= kPhotos, "a job for each photo");
            };
            auto referenceSide = [&] {
                const auto t0 = Clock::now();
                zaz_bench::Require(replayAll(requests, bench.caFile(), "", nullptr) > 0, "libcurl read");
                reference.push_back(since(t0));
            };
            takeTurns(r, oursSide, referenceSide);
        }
        report(log.report(), changesPath, kPhotos, "photo", ours, reference);
    }

    const char* downloadPath = "photo_sync_down/download and place 40x2-5MB curl";
    if (selected(downloadPath)) {
        bench.storePhotos();
        std::vector<Replay> requests;
        bench.download(0, requests);
        const std::string dir = bench.scratch("curl");
        zaz_bench::Require(replayAll(requests, bench.caFile(), dir, nullptr) >= bench.bytes(),
                           "libcurl read the same bytes");
        std::vector<double> ours, reference;
        for (int r = 1; r <= kRounds; r++) {
            std::vector<Replay> unused;
            auto oursSide = [&] { ours.push_back(bench.download(r, unused)); };
            auto referenceSide = [&] {
                const auto t0 = Clock::now();
                zaz_bench::Require(replayAll(requests, bench.caFile(), dir, nullptr) >= bench.bytes(),
                                   "libcurl read");
                reference.push_back(since(t0));
            };
            takeTurns(r, oursSide, referenceSide);
        }
        report(log.report(), downloadPath, (double)bench.bytes(), "B", ours, reference);
    }
    bench.stop();
    curl_global_cleanup();
    return 0;
}
