// A 256 MiB cloud file read through a signed-in engine's GET
// /cloud/v2/files, whole and as successive 1 MiB ranges, beside curl
// (libcurl) reading the same access URL with the same access headers from
// the storage stand-in, the two taking turns. Both must give the same bytes
// first. One line per path (testing/support/zaz_bench_compare.h).
//
//     ccd_cloud_files_bench [MiB]
#include <curl/curl.h>

#include <random>
#include <string>

#include "cache.h"
#include "signed_in_engine.h"
#include "storage_services.h"

namespace {

using zaz_bench::Require;

size_t Append(char* p, size_t size, size_t n, void* ctx)
{
    static_cast<std::string*>(ctx)->append(p, size * n);
    return size * n;
}

// Status and body of a GET with the header lines given.
std::pair<long, std::string> Get(CURL* curl, const std::string& url, const std::vector<std::string>& headers,
                                 const std::string& range, const std::string& caFile)
{
    std::string body;
    curl_slist* list = nullptr;
    for (const std::string& h : headers) {
        list = curl_slist_append(list, h.c_str());
    }
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    // A connection of its own each time, on both sides: the stand-in stops
    // answering a kept connection after a few large replies.
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    if (!range.empty()) {
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    }
    long status = 0;
    CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(list);
    if (rc != CURLE_OK) {
        return {0, ""};
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return {status, body};
}

// "Name: value\r\n" as curl takes it.
std::string HeaderOf(const std::string& line)
{
    return line.substr(0, line.find('\r'));
}

} // namespace

int main(int argc, char** argv)
{
    const size_t mib = argc > 1 ? (size_t)atoi(argv[1]) : 256;
    // Before the engine and the stand-in: the stand-in serves it until it ends.
    std::string content(mib << 20, '\0');
    {
        std::mt19937_64 gen(7);
        for (size_t i = 0; i + 8 <= content.size(); i += 8) {
            uint64_t v = gen();
            memcpy(&content[i], &v, 8);
        }
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    bench_engine::SignedInEngine e;
    // Its routes stay in the stand-in's table until the program ends.
    auto* storage = new familysvc::StorageServices(e.standIn.server);
    VsdsSessionInfo session;
    Require(Cache_GetSessionForVsdsByUser(e.kAlice, session) == 0, "storage session");
    familysvc::StorageSession s;
    s.userId = e.kAlice;
    s.sessionHandle = (int64_t)session.sessionHandle;
    s.serviceTicket = session.serviceTicket;
    storage->SetSession(s);
    uint64_t iot = 0;
    for (const familysvc::Dataset& d : e.standIn.identity.datasets(e.kAlice)) {
        storage->AddDataset(d.datasetId);
        if (d.name == "IoT Files") {
            iot = d.datasetId;
        }
    }
    Require(iot != 0, "IoT Files dataset");
    storage->PutFile("big.bin", content, 1700000000000000ULL, iot);

    CURL* curl = curl_easy_init();
    const std::string ours = "http://127.0.0.1:" + std::to_string(e.port) + "/cloud/v2/files/" +
                             std::to_string(iot) + "/big.bin";
    const std::vector<std::string> oursHeaders = {HeaderOf(e.local), HeaderOf(e.yub)};
    auto first = Get(curl, ours, oursHeaders, "", e.caFile());
    Require(first.first == 200 && first.second == content, "file read through the engine");

    // The access URL and headers the engine used, for curl.
    std::string accessUrl;
    std::vector<std::string> accessHeaders;
    for (const familysvc::Request& r : e.standIn.server.requests()) {
        if (r.method == "GET" && r.path.compare(0, 9, "/vqr/obj/") == 0) {
            accessUrl = e.standIn.server.baseUrl() + r.target;
            accessHeaders = {"x-vqr-token: " + r.header("x-vqr-token"),
                             "x-vqr-location: " + r.header("x-vqr-location")};
        }
    }
    Require(!accessUrl.empty(), "access URL");
    Require(Get(curl, accessUrl, accessHeaders, "", e.caFile()) == first, "curl reads the same bytes");
    const std::string probe = "5242880-6291455";
    auto oursRange = Get(curl, ours, oursHeaders, probe, e.caFile());
    Require(oursRange.first == 206 && oursRange.second == content.substr(5242880, 1 << 20) &&
                oursRange == Get(curl, accessUrl, accessHeaders, probe, e.caFile()),
            "range read");

    zaz_bench::Options whole;
    whole.rounds = 5;
    whole.roundSeconds = 0.5;
    whole.unitsPerOp = (double)content.size();
    whole.unit = "B";
    whole.out = e.out;
    auto reads = [&](const std::string& url, const std::vector<std::string>& headers) {
        return [&, url, headers](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                auto got = Get(curl, url, headers, "", e.caFile());
                Require(got.first == 200 && got.second.size() == content.size(), "whole read");
            }
        };
    };
    zaz_bench::Compare("cloud file whole GET /cloud/v2/files vs curl", reads(ours, oursHeaders),
                       reads(accessUrl, accessHeaders), whole);

    // Successive 1 MiB ranges, each at the next MiB of the file.
    const size_t blocks = content.size() >> 20;
    auto ranges = [&](const std::string& url, const std::vector<std::string>& headers) {
        return [&, url, headers](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                size_t at = ((size_t)i % blocks) << 20;
                auto got = Get(curl, url, headers, std::to_string(at) + "-" + std::to_string(at + (1 << 20) - 1),
                               e.caFile());
                Require(got.first == 206 && got.second.size() == (1 << 20), "range read");
            }
        };
    };
    zaz_bench::Options ranged;
    ranged.rounds = 5;
    ranged.roundSeconds = 0.5;
    ranged.unit = "range";
    ranged.out = e.out;
    zaz_bench::Compare("cloud file 1 MiB range reads vs curl", ranges(ours, oursHeaders),
                       ranges(accessUrl, accessHeaders), ranged);
    curl_easy_cleanup(curl);
    return 0;
}
