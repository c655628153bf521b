// A 150 MiB local file uploaded through a signed-in engine's POST /rf/async
// (queued, read from disk, put on the storage stand-in's data path and
// committed; timed until its state reads "done"), beside curl (libcurl)
// putting the same file to the same access URL with the same access
// headers, the two taking turns. Both must store the same bytes first. One
// line (testing/support/zaz_bench_compare.h).
//
//     ccd_async_upload_bench [MiB]
#include <curl/curl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "cache.h"
#include "cache_internal.h"
#include "cache_player.h"
#include "config.h"
#include "session_token.h"
#include "signed_in_engine.h"
#include "storage_services.h"

namespace {

using zaz_bench::Require;

size_t Discard(char*, size_t size, size_t n, void*)
{
    return size * n;
}

} // namespace

int main(int argc, char** argv)
{
    const size_t mib = argc > 1 ? (size_t)atoi(argv[1]) : 150;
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
    const std::string sessionHeaders = "X-vq-userId: " + std::to_string(e.kAlice) +
                                       "\r\nX-vq-sessionHandle: " + std::to_string((int64_t)session.sessionHandle) +
                                       "\r\nX-vq-serviceTicket: " + familysvc::Base64(session.serviceTicket) + "\r\n";
    // The storage's seed dataset as alice's cloud dataset.
    Require(Cache_LockWrite() == 0, "cache");
    {
        rudiz::vsDirectory::DatasetDetail* d =
            ActivePlayerList[0].cachedData.mutable_details()->add_datasets()->mutable_details();
        d->set_datasetid(familysvc::StorageServices::kDatasetId);
        d->set_datasetname("Notes");
        d->set_datasettype(rudiz::vsDirectory::USER);
        d->set_datasetlocation("<protocol>VCS</protocol>");
        d->set_clusterid(7);
        d->set_storageclusterhostname(std::string("www-c7.") + familysvc::InfraServices::kDefaultDomain);
        d->set_storageclusterport(443);
    }
    Cache_Unlock();

    const std::string files = e.dir.path() + "/files";
    Require(mkdir(files.c_str(), 0700) == 0, "files folder");
    snprintf(ccdConfig.localFileRoots, sizeof(ccdConfig.localFileRoots), "%s", files.c_str());
    const std::string source = files + "/big.bin";
    {
        std::string content(mib << 20, '\0');
        std::mt19937_64 gen(11);
        for (size_t i = 0; i + 8 <= content.size(); i += 8) {
            uint64_t v = gen();
            memcpy(&content[i], &v, 8);
        }
        Require(zaz::test::WriteFile(source, content), "source file");
    }
    const std::string content = zaz::test::ReadFile(source);

    // One queued upload to a path of its own, until its state reads "done".
    int uploads = 0;
    auto upload = [&]() {
        const std::string path = "Photos/big" + std::to_string(uploads++) + ".bin";
        nlohmann::json body = {{"datasetId", familysvc::StorageServices::kDatasetId},
                               {"op", "upload"},
                               {"path", path},
                               {"filepath", source}};
        http_test::Client c(e.port);
        c.Send(http_test::Request("POST", "/rf/async", e.local + sessionHeaders, body.dump()));
        http_test::Answer a = c.Next();
        Require(a.status == 200, "upload queued");
        // The answer is the new request's id.
        const std::string id = a.body;
        Require(!id.empty() && id.find_first_not_of("0123456789") == std::string::npos, "upload id");
        for (;;) {
            c.Send(http_test::Request("GET", "/rf/async/" + id, e.local + sessionHeaders));
            http_test::Answer st = c.Next();
            Require(st.status == 200, "upload state");
            const std::string state = nlohmann::json::parse(st.body).value("status", "");
            if (state == "done") {
                return path;
            }
            Require(state == "wait" || state == "active", "upload failed");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    const std::string firstPath = upload();
    Require(storage->Files()[firstPath] == content, "uploaded content");

    // The access URL and headers of the engine's data-path PUT, for curl.
    std::string accessUrl;
    curl_slist* headers = nullptr;
    for (const familysvc::Request& r : e.standIn.server.requests()) {
        if (r.method == "PUT" && r.path.compare(0, 9, "/vqr/obj/") == 0) {
            accessUrl = e.standIn.server.baseUrl() + r.target;
            curl_slist_free_all(headers);
            headers = curl_slist_append(nullptr, ("x-vqr-token: " + r.header("x-vqr-token")).c_str());
            headers = curl_slist_append(headers, ("x-vqr-location: " + r.header("x-vqr-location")).c_str());
        }
    }
    Require(!accessUrl.empty(), "access URL");
    CURL* curl = curl_easy_init();
    auto put = [&]() {
        FILE* f = fopen(source.c_str(), "rb");
        Require(f != nullptr, "source open");
        curl_easy_reset(curl);
        curl_easy_setopt(curl, CURLOPT_URL, accessUrl.c_str());
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READDATA, f);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, (curl_off_t)content.size());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_CAINFO, e.caFile().c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
        long status = 0;
        CURLcode rc = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        fclose(f);
        Require(rc == CURLE_OK && status == 200, "curl PUT");
    };
    put();
    Require(storage->Files()[firstPath] == content, "content put by curl");

    // One transfer per side and round: the stand-in keeps every stored
    // object in memory.
    auto rateOf = [&](const std::function<void()>& transfer) {
        auto begin = std::chrono::steady_clock::now();
        transfer();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        return (double)content.size() / seconds;
    };
    zaz_bench::CompareRates(
        "async upload 150 MiB POST /rf/async vs curl PUT", [&] { return rateOf([&] { upload(); }); },
        [&] { return rateOf(put); }, 5, "B", e.out);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return 0;
}
