// Moves 256 MiB up and down through the storage data path over loopback
// HTTPS (vcs_s3_putFileHelper, vcs_s3_getFileHelper) and, in the same rounds,
// through libcurl's easy interface with the same URL, headers and files.
// Prints one line per direction: ours, reference, and the ratio reference /
// ours (median, min-max; above 1 means ours is faster).
//
//     zaz_vcs_data_path_bench [rounds] [MiB]
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "family_services.h"
#include "file_utils_vcs_category.h"
#include "log.h"
#include "storage_services.h"
#include "vcs_data_path.h"
#include "vcs_ops.h"
#include "vpl_time.h"

namespace {

std::string g_caFile;

bool writeFile(const std::string& path, size_t size)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::vector<char> block(1 << 20);
    uint32_t x = 7;
    for (size_t done = 0; done < size; done += block.size()) {
        for (char& c : block) {
            x = x * 1103515245 + 12345;
            c = (char)(x >> 24);
        }
        fwrite(block.data(), 1, std::min(block.size(), size - done), f);
    }
    return fclose(f) == 0;
}

bool sameFiles(const std::string& a, const std::string& b)
{
    FILE* fa = fopen(a.c_str(), "rb");
    FILE* fb = fopen(b.c_str(), "rb");
    bool same = fa && fb;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (same) {
        size_t na = fread(ba.data(), 1, ba.size(), fa);
        size_t nb = fread(bb.data(), 1, bb.size(), fb);
        same = na == nb && std::equal(ba.begin(), ba.begin() + (long)na, bb.begin());
        if (na == 0)
            break;
    }
    if (fa)
        fclose(fa);
    if (fb)
        fclose(fb);
    return same;
}

curl_slist* headersOf(const VcsAccessInfo& ai)
{
    curl_slist* list = nullptr;
    for (const auto& h : ai.header)
        list = curl_slist_append(list, (h.first + ": " + h.second).c_str());
    return list;
}

CURL* easyFor(const VcsAccessInfo& ai, curl_slist* headers)
{
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, ai.accessUrl.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_CAINFO, g_caFile.c_str());
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    return c;
}

int curlPut(const VcsAccessInfo& ai, const std::string& src)
{
    FILE* f = fopen(src.c_str(), "rb");
    if (!f)
        return -1;
    fseek(f, 0, SEEK_END);
    curl_off_t size = ftell(f);
    fseek(f, 0, SEEK_SET);
    curl_slist* headers = headersOf(ai);
    CURL* c = easyFor(ai, headers);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READDATA, f);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, size);
    std::string response;
    curl_easy_setopt(
        c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* ctx) {
            static_cast<std::string*>(ctx)->append(p, s * n);
            return s * n;
        });
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &response);
    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    curl_slist_free_all(headers);
    fclose(f);
    return rc == CURLE_OK && status / 100 == 2 ? 0 : -1;
}

int curlGet(const VcsAccessInfo& ai, const std::string& dest)
{
    FILE* f = fopen(dest.c_str(), "wb");
    if (!f)
        return -1;
    curl_slist* headers = headersOf(ai);
    CURL* c = easyFor(ai, headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, fwrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, f);
    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    curl_slist_free_all(headers);
    return fclose(f) == 0 && rc == CURLE_OK && status / 100 == 2 ? 0 : -1;
}

int oursPut(const VcsAccessInfo& ai, const std::string& src)
{
    VPLHttp2 http;
    return vcs_s3_putFileHelper(ai, http, nullptr, nullptr, src, false);
}

int oursGet(const VcsAccessInfo& ai, const std::string& dest)
{
    VPLHttp2 http;
    return vcs_s3_getFileHelper(ai, http, nullptr, nullptr, dest, false);
}

// Milliseconds of one call, or a negative value when it failed.
template <class F>
double timed(F f)
{
    VPLTime__t start = VPLTime_GetMonotonicTime();
    int rv = f();
    VPLTime__t end = VPLTime_GetMonotonicTime();
    return rv == 0 ? (double)(end - start) / 1000.0 : -1.0;
}

void report(const char* what, std::vector<double> ours, std::vector<double> ref)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size(); i++)
        ratios.push_back(ref[i] / ours[i]);
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::sort(ratios.begin(), ratios.end());
    printf("zaz_core/internal/vcs/%s  ours %.0f ms  libcurl %.0f ms  ratio %.2f (%.2f-%.2f)\n", what, median(ours),
           median(ref), median(ratios), ratios.front(), ratios.back());
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    size_t mib = argc > 2 ? (size_t)atoi(argv[2]) : 256;
    for (int level = 0; level < LOG_NUM_LEVELS; level++)
        LOGEnableLevel(level, false);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    char folder[] = "/tmp/vcs_bench_XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    std::string dir = folder;
    g_caFile = dir + "/ca.pem";
    std::string src = dir + "/src.bin", oursDest = dir + "/ours.bin", refDest = dir + "/ref.bin";

    familysvc::FamilyServices::Options options;
    options.loggedBodyLimit = 0;
    familysvc::FamilyServices server(options);
    familysvc::StorageServices storage(server);
    if (!server.authority().writeCaFile(g_caFile) || !server.Start() || !writeFile(src, mib << 20)) {
        fprintf(stderr, "cannot set up the stand-in or the source file\n");
        return 1;
    }
    VPLHttp2_SetCaFile(g_caFile.c_str());
    VcsSession session;
    session.userId = storage.session().userId;
    session.sessionHandle = storage.session().sessionHandle;
    session.serviceTicket = storage.session().serviceTicket;
    session.urlPrefix = server.baseUrl();
    VcsDataset dataset{familysvc::StorageServices::kDatasetId, VCS_CATEGORY_DD};
    VcsAccessInfo ai;
    VPLHttp2 http;
    if (vcs_access_info_for_file_put(session, http, dataset, 0, ai) != 0) {
        fprintf(stderr, "no access info\n");
        return 1;
    }

    // Both sides must move the same bytes before their times mean anything.
    if (oursPut(ai, src) != 0 || curlGet(ai, refDest) != 0 || !sameFiles(src, refDest) || curlPut(ai, src) != 0 ||
        oursGet(ai, oursDest) != 0 || !sameFiles(src, oursDest)) {
        fprintf(stderr, "the two clients do not move the same bytes\n");
        return 1;
    }

    std::vector<double> oursPuts, refPuts, oursGets, refGets;
    for (int r = 0; r < rounds; r++) {
        bool oursFirst = r % 2 == 0;
        for (int side = 0; side < 2; side++) {
            if ((side == 0) == oursFirst) {
                oursPuts.push_back(timed([&] { return oursPut(ai, src); }));
                oursGets.push_back(timed([&] { return oursGet(ai, oursDest); }));
            } else {
                refPuts.push_back(timed([&] { return curlPut(ai, src); }));
                refGets.push_back(timed([&] { return curlGet(ai, refDest); }));
            }
        }
        if (oursPuts.back() < 0 || refPuts.back() < 0 || oursGets.back() < 0 || refGets.back() < 0) {
            fprintf(stderr, "a transfer failed in round %d\n", r);
            return 1;
        }
    }
    std::string size = std::to_string(mib) + "MiB";
    report(("PUT " + size).c_str(), oursPuts, refPuts);
    report(("GET " + size).c_str(), oursGets, refGets);

    server.Stop();
    remove(src.c_str());
    remove(oursDest.c_str());
    remove(refDest.c_str());
    remove(g_caFile.c_str());
    rmdir(dir.c_str());
    curl_global_cleanup();
    return 0;
}
