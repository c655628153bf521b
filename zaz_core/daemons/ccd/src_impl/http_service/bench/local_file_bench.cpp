// Local file replies and the HTTP forwarder on loopback, each beside the tool
// a user would pick instead, in the same run, the two taking turns:
// - a 100 MB file whole and as random 64 KiB ranges, 64 connections driven
//   by wrk, served by our file reply and by nginx from the same folder;
// - a 256 MiB object relayed by the forwarder from the HTTPS stand-in to a
//   local client, beside curl (libcurl) fetching it from the stand-in.
// Before any timing, both sides must give the same bytes. One line per path
// (testing/support/zaz_bench_compare.h).
//
//     ccd_local_file_bench [file MB] [relay MiB] [wrk seconds]
#include <curl/curl.h>
#include <sys/stat.h>

#include <random>
#include <string>

#include "bench_server.h"
#include "ccd_storage.h"
#include "config.h"
#include "family_services.h"
#include "http_svc.h"
#include "log.h"
#include "test_support.h"
#include "vplhttp2.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_http.h"

namespace {

using zaz_bench::Require;

size_t Append(char* p, size_t size, size_t n, void* ctx)
{
    static_cast<std::string*>(ctx)->append(p, size * n);
    return size * n;
}

size_t Count(char*, size_t size, size_t n, void* ctx)
{
    *static_cast<size_t*>(ctx) += size * n;
    return size * n;
}

// The status and body of a GET (with a Range when given).
std::pair<long, std::string> Fetch(CURL* curl, const std::string& url, const std::string& range = "",
                                   const std::string& caFile = "")
{
    std::string body;
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (!range.empty()) {
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    }
    if (!caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    }
    long status = 0;
    if (curl_easy_perform(curl) != CURLE_OK) {
        return {0, ""};
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return {status, body};
}

std::string RandomBytes(size_t size)
{
    std::string s(size, '\0');
    std::mt19937_64 gen(42);
    for (size_t i = 0; i + 8 <= size; i += 8) {
        uint64_t v = gen();
        memcpy(&s[i], &v, 8);
    }
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    const size_t fileMb = argc > 1 ? (size_t)atoi(argv[1]) : 100;
    const size_t relayMib = argc > 2 ? (size_t)atoi(argv[2]) : 256;
    const int wrkSeconds = argc > 3 ? atoi(argv[3]) : 4;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    zaz::test::TempDir dir;
    // The engine logs to its files as in use; the copy on standard output
    // would bury the result lines.
    FILE* out = zaz_bench::ResultsOnlyOnStdout();
    LOGInit("bench", (dir.path() + "/log").c_str());
    const std::string root = dir.path() + "/files";
    Require(mkdir(root.c_str(), 0755) == 0 && mkdir((dir.path() + "/nginx").c_str(), 0755) == 0, "folders");
    const std::string content = RandomBytes(fileMb * 1000 * 1000);
    Require(zaz::test::WriteFile(root + "/big.bin", content), "file");
    // Client paths open inside the roots, never in the engine's folders.
    snprintf(ccdConfig.localFileRoots, sizeof(ccdConfig.localFileRoots), "%s", root.c_str());
    CCDStorage_Init((dir.path() + "/app").c_str());

    familysvc::FamilyServices standIn;
    const std::string caFile = dir.file("ca.pem");
    Require(standIn.authority().writeCaFile(caFile), "stand-in CA");
    const std::string object = RandomBytes(relayMib << 20);
    standIn.HandlePrefix("GET", "/big", [&object](const familysvc::Request&) {
        familysvc::Reply r;
        r.contentType = "application/octet-stream";
        r.body = object;
        return r;
    });
    Require(standIn.Start(), "stand-in start");
    VPLHttp2_SetCaFile(caFile.c_str());
    const std::string upstream = standIn.baseUrl();

    // Our side: "/ds/<path>" relays <path> of the stand-in, any other path
    // answers the file of that name under the root.
    bench_server::Server ours([&](HttpStream* hs) -> int {
        const std::string uri = hs->GetUri();
        if (uri.compare(0, 4, "/ds/") == 0) {
            hs->SetUri(upstream + uri.substr(3));
            return HttpSvc_ForwardToHttp(hs);
        }
        return utilForwardLocalFile(hs, root + uri, HttpSvc_FileOrigin::Client, "", 1, "application/octet-stream");
    });
    zaz_bench::Nginx nginx(ZAZ_NGINX_PATH, root, dir.path() + "/nginx");
    const std::string oursUrl = "http://127.0.0.1:" + std::to_string(ours.port());
    const std::string nginxUrl = "http://127.0.0.1:" + std::to_string(nginx.port());

    CURL* curl = curl_easy_init();
    for (const char* range : {"", "65536-131071", "1000-"}) {
        auto a = Fetch(curl, oursUrl + "/big.bin", range);
        auto b = Fetch(curl, nginxUrl + "/big.bin", range);
        Require(a.first == (*range ? 206 : 200) && a == b, "file reply and nginx");
    }
    Require(Fetch(curl, oursUrl + "/big.bin").second == content, "file content");

    const int rounds = 5;
    const std::string whole = "request = function() return wrk.format(\"GET\", \"/big.bin\") end\n";
    const std::string ranges = "local blocks = " + std::to_string(content.size() / 65536) +
                               "\nrequest = function()\n"
                               "  local first = math.random(0, blocks - 1) * 65536\n"
                               "  return wrk.format(\"GET\", \"/big.bin\", {[\"Range\"] = \"bytes=\" .. first .. "
                               "\"-\" .. (first + 65535)})\nend\n";
    struct Load {
        const char* path;
        const std::string* script;
        bool bytes;
    };
    const Load loads[] = {
        {"file reply 100 MB whole, 64 conn vs nginx (MB/s)", &whole, true},
        {"file reply 64 KiB ranges, 64 conn vs nginx (req/s)", &ranges, false},
        {"file reply 64 KiB ranges, 64 conn vs nginx (MB/s)", &ranges, true},
    };
    // Beside the rates, the CPU time per request of each server over its
    // turns (ours: this process, whose other threads wait meanwhile): on a
    // loaded machine it moves far less than a rate.
    for (const Load& l : loads) {
        bench_server::CpuPerRequest oursCpu, nginxCpu;
        auto run = [&](const std::string& url, bench_server::CpuPerRequest& cpu, auto&& cpuSeconds) {
            const double before = cpuSeconds();
            zaz_bench::WrkResult r = zaz_bench::RunWrk(url, *l.script, 64, 4, wrkSeconds);
            cpu.Add(cpuSeconds() - before, r.requests);
            return l.bytes ? r.bytesPerSecond : r.requestsPerSecond;
        };
        zaz_bench::CompareRates(
            l.path, [&] { return run(oursUrl, oursCpu, bench_server::OwnCpuSeconds); },
            [&] { return run(nginxUrl, nginxCpu, [&] { return nginx.cpuSeconds(); }); }, rounds, l.bytes ? "B" : "req",
            out);
        fprintf(out, "  CPU per request: ours %.1f us, nginx %.1f us\n", oursCpu.Micros(), nginxCpu.Micros());
        fflush(out);
    }

    // The forwarder: same bytes first, then turns.
    const std::string relayUrl = oursUrl + "/ds/big";
    const std::string directUrl = upstream + "/big";
    {
        auto a = Fetch(curl, relayUrl);
        auto b = Fetch(curl, directUrl, "", caFile);
        Require(a.first == 200 && a == b && a.second == object, "forwarder and curl");
    }
    auto fetchCount = [&](const std::string& url, bool tls) {
        size_t got = 0;
        curl_easy_reset(curl);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Count);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
        // A connection of its own each time, on both sides: the stand-in
        // stops answering a kept connection after a few large replies.
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
        if (tls) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
        }
        Require(curl_easy_perform(curl) == CURLE_OK && got == object.size(), "relayed object");
    };
    zaz_bench::Options big;
    big.rounds = 5;
    big.roundSeconds = 0.5;
    big.unitsPerOp = (double)object.size();
    big.unit = "B";
    big.out = out;
    zaz_bench::Compare(
        "forwarder relayed object vs curl from the server",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                fetchCount(relayUrl, false);
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                fetchCount(directUrl, true);
            }
        },
        big);
    curl_easy_cleanup(curl);
    standIn.Stop();
    return 0;
}
