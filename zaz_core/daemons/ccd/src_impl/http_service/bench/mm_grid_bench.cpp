// A grid of 60 cached thumbnails fetched through the local service's media
// URLs by 8 keep-alive connections, beside nginx serving the same files on
// the same loopback in the same run: the time to fill the grid (one line per
// comparison, testing/support/zaz_bench_compare.h), then wrk with the URL
// list against both for requests per second.
//
//     ccd_mm_grid_bench
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ccd_core.h"
#include "ccd_storage.h"
#include "fw_security.h"
#include "http_service.h"
#include "http_test_client.h"
#include "identity_stand_in.h"
#include "local_servers.h"
#include "media_metadata_utils.h"
#include "metadata_cache.h"
#include "test_support.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_http.h"

namespace {

constexpr int kThumbnails = 60;
constexpr int kConnections = 8;
constexpr uint64_t kAlice = 42;
constexpr uint64_t kPc = 0x1f;

// User and system time of this process (the engine's threads; not its
// children, wrk and nginx), and the user time alone: the system calls of a
// reply are the same from run to run, so a change of the service's own code
// shows in its user time first.
struct CpuSeconds {
    double total;
    double user;
};

CpuSeconds ProcessCpuSeconds()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const double user = (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6;
    return {user + (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec / 1e6, user};
}

void Require(bool ok, const char* what)
{
    zaz_bench::Require(ok, what);
}

void Write(const std::string& path, const std::string& content)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    Require(zaz::test::WriteFile(path, content), "write file");
}

// The answer is the thumbnail expected, or the program ends saying what
// came instead.
void RequireThumbnail(const char* side, const http_test::Answer& a, const std::string& expected, const std::string& url)
{
    if (a.status != 200 || a.body != expected) {
        fprintf(stderr, "bench: %s %s: status %d, %zu body bytes where %zu were expected\n", side, url.c_str(),
                a.status, a.body.size(), expected.size());
    }
    Require(a.status == 200 && a.body == expected, "thumbnail bytes");
}

// Fills the grid once: each connection fetches its share of the URLs.
void FillGrid(std::vector<http_test::Client*>& clients, const std::vector<std::string>& urls,
              const std::string& headers, const std::vector<std::string>& expected, const char* side)
{
    std::vector<std::thread> threads;
    for (size_t c = 0; c < clients.size(); c++) {
        threads.emplace_back([&, c] {
            for (size_t i = c; i < urls.size(); i += clients.size()) {
                clients[c]->Send(http_test::Request("GET", urls[i], headers));
                http_test::Answer a = clients[c]->Next();
                RequireThumbnail(side, a, expected[i], urls[i]);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
}

} // namespace

int main()
{
    zaz::test::TempDir dir;
    // The engine logs to its files as in use; the copy on standard output
    // would bury the result lines and write every line twice.
    FILE* out = zaz_bench::ResultsOnlyOnStdout();
    const std::string app = dir.path() + "/app";
    familysvc::IdentityStandIn standIn;
    Require(standIn.Start(dir.file("ca.pem")), "stand-in start");
    fw::security::Keychain_Configure({dir.path() + "/keychain", "SEED1", "com.example.photos"});
    Require(standIn.WriteEngineConfig(app + "/conf", dir.file("ca.pem")), "engine config");
    standIn.identity.FailAlways("GetCloudInfo", 0);
    Require(CCDStart("ccd", app.c_str(), "1000", nullptr, nullptr) == 0, "engine start");
    const uint16_t port = HttpService_GetPort(LocalServers_Get());
    const std::string local = http_test::LocalCredentialLine(app + "/cc");
    {
        http_test::Client c(port);
        c.Send(http_test::Request("POST", "/self/v1/apps", local,
                                  R"({"appId":"0a1B","username":"alice","password":"alice-password",)"
                                  R"("deviceName":"desk","deviceClass":"PC","partnerId":"orvo"})"));
        Require(c.Next().status == 200, "sign-in");
    }

    // The same thumbnails in the engine's cache and under nginx's root, at
    // the path of their URL.
    char mmDir[1024];
    CCDStorage_GetUserMmDir(kAlice, sizeof(mmDir), mmDir);
    const std::string root = dir.path() + "/nginx";
    std::vector<std::string> urls, bodies;
    std::string lua = "local paths = {";
    for (int i = 0; i < kThumbnails; i++) {
        const std::string object = "object " + std::to_string(i);
        const std::string collection = "album";
        std::string tail, url, name;
        Require(MMFormThumbnailTail(collection, "jpg", &tail) == 0, "thumbnail tail");
        Require(MMFormUrlPath(kPc, object, MM_URL_THUMBNAIL, tail, &url) == 0, "thumbnail url");
        Require(MMFormContentTail(object, "jpg", &name) == 0, "thumbnail name");
        std::string body(6000 + 97 * i, (char)('a' + i % 26));
        Write(formCollectionFilePath(mmDir, 2, 1, kPc, collection, false, 0) + "/" + name, body);
        Write(root + url, body);
        urls.push_back(url);
        bodies.push_back(body);
        lua += "\"" + url + "\",";
    }
    lua += "}\nlocal i = 0\nwrk.headers[\"X-zaz-local\"] = \"" +
           local.substr(local.find(':') + 2, local.find('\r') - local.find(':') - 2) +
           "\"\nrequest = function()\n  i = i % #paths + 1\n  return wrk.format(\"GET\", paths[i])\nend\n";
    // nginx as its package configures it (it runs as the user that starts
    // it: inside a user namespace nobody else exists).
    std::filesystem::create_directories(dir.path() + "/nginx-prefix");
    zaz_bench::Nginx nginx(ZAZ_NGINX_PATH, root, dir.path() + "/nginx-prefix");
    const uint16_t nginxPort = (uint16_t)nginx.port();

    // Each connection sends its first request as soon as it is open: the
    // local service gives a connection that has not yet shown the local
    // credential one second for its first header, which a loaded machine
    // can spend before the first round reaches it.
    std::vector<http_test::Client*> ours, reference;
    for (int c = 0; c < kConnections; c++) {
        ours.push_back(new http_test::Client(port));
        reference.push_back(new http_test::Client(nginxPort));
        Require(ours.back()->connected() && reference.back()->connected(), "connections");
        ours.back()->Send(http_test::Request("GET", urls[0], local));
        http_test::Answer a = ours.back()->Next();
        RequireThumbnail("ours, first request,", a, bodies[0], urls[0]);
    }
    zaz_bench::Options o;
    o.unit = "grid";
    o.out = out;
    zaz_bench::Compare(
        "http_service/mm 60-thumbnail grid, 8 keep-alive connections, nginx",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                FillGrid(ours, urls, local, bodies, "ours");
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                FillGrid(reference, urls, "", bodies, "nginx");
            }
        },
        o);
    for (int c = 0; c < kConnections; c++) {
        delete ours[c];
        delete reference[c];
    }

    // wrk against both in turns (who goes first alternates), one second a
    // side per round; the service's CPU time per request over our rounds
    // beside the rates: on a loaded machine it moves far less than a rate.
    const std::string oursUrl = "http://127.0.0.1:" + std::to_string(port) + "/";
    const std::string nginxUrl = "http://127.0.0.1:" + std::to_string(nginxPort) + "/";
    auto wrkRow = [&](const char* path, const std::string& script, const char* cpuLabel) {
        double cpuTotal = 0, cpuUser = 0, requests = 0, nginxCpu = 0, nginxRequests = 0;
        zaz_bench::CompareRates(
            path,
            [&] {
                const CpuSeconds before = ProcessCpuSeconds();
                const zaz_bench::WrkResult r = zaz_bench::RunWrk(oursUrl, script, kConnections, 2, 1);
                const CpuSeconds after = ProcessCpuSeconds();
                cpuTotal += after.total - before.total;
                cpuUser += after.user - before.user;
                requests += (double)r.requests;
                return r.requestsPerSecond;
            },
            [&] {
                const double before = nginx.cpuSeconds();
                const zaz_bench::WrkResult r = zaz_bench::RunWrk(nginxUrl, script, kConnections, 2, 1);
                nginxCpu += nginx.cpuSeconds() - before;
                nginxRequests += (double)r.requests;
                return r.requestsPerSecond;
            },
            7, "req", out);
        if (requests > 0 && nginxRequests > 0) {
            fprintf(out, "  %s: service CPU %.1f us per request, %.1f of it user; nginx %.1f us\n", cpuLabel,
                    cpuTotal * 1e6 / requests, cpuUser * 1e6 / requests, nginxCpu * 1e6 / nginxRequests);
        }
    };
    wrkRow("http_service/mm thumbnails wrk, 8 connections, nginx", lua, "thumbnails wrk");
    // The same with a connection per request, as a player that asks to close
    // makes them: every request pays the accept and the hand-over to a
    // connection thread.
    wrkRow("http_service/mm thumbnails wrk, a connection per request, 8 at once, nginx",
           "wrk.headers[\"Connection\"] = \"close\"\n" + lua, "a connection per request");
    CCDShutdown();
    CCDWaitForExit();
    return 0;
}
