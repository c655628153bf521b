// Media files through the media file sender on loopback, beside the tool a
// user would pick instead, in the same run, the two taking turns:
// - a 200 MB video whole, as random single 1 MiB ranges and as 4-part
//   multipart ranges, 64 connections driven by wrk, beside nginx serving the
//   same file;
// - a 12-megapixel JPEG served fitted into 800x800 (the local-file check,
//   the transcoder and the sender), beside vipsthumbnail with the same box.
// Before any timing, both sides must give the same bytes (the same parts for
// multipart, the same picture size for the thumbnail). One line per path.
//
//     ccd_media_sender_bench [video MB] [wrk seconds]
#include <curl/curl.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_server.h"
#include "ccd_storage.h"
#include "config.h"
#include "image_fixtures.h"
#include "log.h"
#include "media_file.h"
#include "media_file_sender.h"
#include "test_support.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_http.h"

namespace {

using zaz_bench::Require;

size_t Append(char* p, size_t size, size_t n, void* ctx)
{
    static_cast<std::string*>(ctx)->append(p, size * n);
    return size * n;
}

struct Got {
    long status = 0;
    std::string type;
    std::string body;
};

Got Fetch(CURL* curl, const std::string& url, const std::string& range = "")
{
    Got g;
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &g.body);
    if (!range.empty()) {
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    }
    if (curl_easy_perform(curl) != CURLE_OK) {
        return Got();
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &g.status);
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    g.type = type != nullptr ? type : "";
    return g;
}

// The parts of a multipart/byteranges body by their first byte; empty when
// it does not parse.
std::map<uint64_t, std::string> PartsOf(const Got& g)
{
    std::map<uint64_t, std::string> parts;
    size_t at = g.type.find("boundary=");
    if (g.status != 206 || at == std::string::npos) {
        return {};
    }
    const std::string boundary = "--" + g.type.substr(at + 9);
    size_t pos = 0;
    for (;;) {
        pos = g.body.find(boundary, pos);
        if (pos == std::string::npos) {
            return {};
        }
        pos += boundary.size();
        if (g.body.compare(pos, 2, "--") == 0) {
            return parts;
        }
        size_t range = g.body.find("Content-Range: bytes ", pos);
        size_t end = g.body.find("\r\n\r\n", pos);
        if (range == std::string::npos || end == std::string::npos || range > end) {
            return {};
        }
        unsigned long long first = 0, last = 0;
        if (sscanf(g.body.c_str() + range, "Content-Range: bytes %llu-%llu/", &first, &last) != 2) {
            return {};
        }
        parts[first] = g.body.substr(end + 4, (size_t)(last - first + 1));
        pos = end + 4 + (size_t)(last - first + 1);
    }
}

// Smooth gradients with fine detail, so the coded data is photo-like.
zaz::test::Picture Photo(uint32_t w, uint32_t h)
{
    zaz::test::Picture p;
    p.width = w;
    p.height = h;
    p.rgba.resize(static_cast<size_t>(w) * h * 4);
    uint32_t noise = 12345;
    for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < w; x++) {
            noise = noise * 1103515245u + 12345u;
            uint8_t* q = p.rgba.data() + (static_cast<size_t>(y) * w + x) * 4;
            q[0] = static_cast<uint8_t>(x * 255 / w + (noise >> 28));
            q[1] = static_cast<uint8_t>(y * 255 / h + ((noise >> 24) & 7));
            q[2] = static_cast<uint8_t>((x + y) & 0xFF);
            q[3] = 255;
        }
    }
    return p;
}

} // namespace

int main(int argc, char** argv)
{
    const size_t videoMb = argc > 1 ? (size_t)atoi(argv[1]) : 200;
    const int wrkSeconds = argc > 2 ? atoi(argv[2]) : 4;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    zaz::test::TempDir dir;
    // The engine logs to its files as in use; the copy on standard output
    // would bury the result lines.
    FILE* out = zaz_bench::ResultsOnlyOnStdout();
    LOGInit("bench", (dir.path() + "/log").c_str());
    const std::string root = dir.path() + "/media";
    Require(mkdir(root.c_str(), 0755) == 0 && mkdir((dir.path() + "/nginx").c_str(), 0755) == 0, "folders");
    std::string video(videoMb * 1000 * 1000, '\0');
    {
        std::mt19937_64 gen(3);
        for (size_t i = 0; i + 8 <= video.size(); i += 8) {
            uint64_t v = gen();
            memcpy(&video[i], &v, 8);
        }
    }
    Require(zaz::test::WriteFile(root + "/video.mp4", video), "video");
    const std::string photo = root + "/photo.jpg";
    Require(zaz::test::WriteFile(photo, zaz::test::EncodeJpeg(Photo(4000, 3000), 92)), "photo");
    // Pinned paths open inside the roots, never in the engine's folders.
    snprintf(ccdConfig.localFileRoots, sizeof(ccdConfig.localFileRoots), "%s", root.c_str());
    CCDStorage_Init((dir.path() + "/app").c_str());

    // "/thumb/<name>" is the named picture fitted into 800x800, any other
    // path the named file as it is.
    bench_server::Server ours([&](HttpStream* hs) -> int {
        std::string uri = hs->GetUri();
        const bool thumb = uri.compare(0, 7, "/thumb/") == 0;
        std::unique_ptr<HttpSvc::Ccd::MediaFile> file(
            HttpSvc::Ccd::MediaFsFile_Create(root + (thumb ? uri.substr(6) : uri)));
        if (thumb && file->Transcode(800, 800, 0) != 0) {
            return -1;
        }
        HttpSvc::Ccd::MediaFileSender sender(file.get(), thumb ? "image/jpeg" : "video/mp4", hs);
        return sender.Send();
    });
    zaz_bench::Nginx nginx(ZAZ_NGINX_PATH, root, dir.path() + "/nginx");
    const std::string oursUrl = "http://127.0.0.1:" + std::to_string(ours.port());
    const std::string nginxUrl = "http://127.0.0.1:" + std::to_string(nginx.port());

    CURL* curl = curl_easy_init();
    Require(Fetch(curl, oursUrl + "/video.mp4").body == video, "whole video");
    for (const char* range : {"", "1048576-2097151", "199000000-"}) {
        Got a = Fetch(curl, oursUrl + "/video.mp4", range);
        Got b = Fetch(curl, nginxUrl + "/video.mp4", range);
        Require(a.status == (*range ? 206 : 200) && a.status == b.status && a.body == b.body, "sender and nginx");
    }
    const std::string multi = "0-262143,60000000-60262143,120000000-120262143,180000000-180262143";
    std::map<uint64_t, std::string> a = PartsOf(Fetch(curl, oursUrl + "/video.mp4", multi));
    Require(a.size() == 4 && a == PartsOf(Fetch(curl, nginxUrl + "/video.mp4", multi)) &&
                a[60000000] == video.substr(60000000, 262144),
            "multipart parts");

    const int rounds = 5;
    const std::string mib = std::to_string(video.size() / 1048576);
    const std::string whole = "request = function() return wrk.format(\"GET\", \"/video.mp4\") end\n";
    const std::string single = "local blocks = " + mib +
                               "\nrequest = function()\n"
                               "  local first = math.random(0, blocks - 1) * 1048576\n"
                               "  return wrk.format(\"GET\", \"/video.mp4\", {[\"Range\"] = \"bytes=\" .. first .. "
                               "\"-\" .. (first + 1048575)})\nend\n";
    // One 256 KiB part in each quarter of the file.
    const std::string multipart =
        "local quarter = " + std::to_string(video.size() / 4) +
        "\nrequest = function()\n"
        "  local r = {}\n"
        "  for q = 0, 3 do\n"
        "    local first = q * quarter + math.random(0, quarter - 262144)\n"
        "    r[#r + 1] = first .. \"-\" .. (first + 262143)\n"
        "  end\n"
        "  return wrk.format(\"GET\", \"/video.mp4\", {[\"Range\"] = \"bytes=\" .. table.concat(r, \",\")})\nend\n";
    struct Load {
        const char* path;
        const std::string* script;
        bool bytes;
    };
    const Load loads[] = {
        {"media sender 200 MB whole, 64 conn vs nginx (MB/s)", &whole, true},
        {"media sender 1 MiB ranges, 64 conn vs nginx (req/s)", &single, false},
        {"media sender 4-part multipart, 64 conn vs nginx (req/s)", &multipart, false},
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

    // The thumbnail: ours over HTTP, vipsthumbnail as a user runs it.
    const std::string thumbFile = dir.file("thumb.jpg");
    const std::string vips = "vipsthumbnail " + photo + " -s 800x800 -o " + thumbFile + "[Q=100] 2>/dev/null";
    Require(system(vips.c_str()) == 0, "vipsthumbnail");
    {
        zaz::test::Picture x, y;
        Got t = Fetch(curl, oursUrl + "/thumb/photo.jpg");
        Require(t.status == 200 && zaz::test::Decode(t.body, &x) == zaz::test::Format::Jpeg &&
                    zaz::test::Decode(zaz::test::ReadFile(thumbFile), &y) == zaz::test::Format::Jpeg &&
                    x.width == y.width && x.height == y.height,
                "thumbnail sizes");
    }
    zaz_bench::Options o;
    o.rounds = 7;
    o.roundSeconds = 0.25;
    o.unit = "picture";
    o.out = out;
    zaz_bench::Compare(
        "media sender 12MP JPEG into 800x800 vs vipsthumbnail",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                Require(Fetch(curl, oursUrl + "/thumb/photo.jpg").status == 200, "thumbnail");
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                Require(system(vips.c_str()) == 0, "vipsthumbnail");
            }
        },
        o);
    curl_easy_cleanup(curl);
    return 0;
}
