// A 64 MiB cloud file relayed to a local client's socket stream and a file
// at once (S3_getFile2HttpStreamAndFile, over loopback HTTPS to the storage
// stand-in) and, in the same rounds, a plain libcurl GET of the same object
// with the same access headers whose write callback feeds a socket and a
// file alike. Prints one line: ours, reference, and the ratio reference /
// ours (median, min-max; above 1 means ours is faster).
//
//     ccd_vcs_s3_relay_bench [rounds] [MiB]
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "EventManagerPb.h"
#include "HttpSocketStream.h"
#include "SocketStream.h"
#include "VcsTransaction.h"
#include "cache.h"
#include "cache_internal.h"
#include "cache_monitor.h"
#include "cache_user.h"
#include "ccd_storage.h"
#include "ccdi_rpc.pb.h"
#include "family_services.h"
#include "http_request.h"
#include "log.h"
#include "storage_proxy_services.h"
#include "vcs_proxy.h"
#include "vcs_s3.h"
#include "vpl_fs.h"
#include "vpl_time.h"
#include "vplhttp2.h"

namespace {

const uint64_t kUserId = 12345;
// This is 2^53 + 3, which a double cannot hold: an id that passed through one would come out as
// 9007199254740996 and match no dataset.
const uint64_t kDatasetId = 9007199254740995ULL;
// Filled once by main and handed out by Cache_ListOwnedDatasets below, so it has to be complete
// before the first relay.
ccd::ListOwnedDatasetsOutput g_datasets;
std::string g_caFile;

// A local client that reads and counts whatever arrives until its peer shuts.
class Drain {
public:
    Drain()
    {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0)
            abort();
        // The client must read while the transfer runs: with nobody emptying the socket, the
        // sender would block as soon as its buffer was full. The thread starts in the
        // constructor's body, when received_ is already initialised.
        reader_ = std::thread([this] {
            std::vector<char> buf(1 << 16);
            ssize_t n;
            while ((n = recv(fds_[1], buf.data(), buf.size(), 0)) > 0)
                received_ += (size_t)n;
        });
    }
    ~Drain()
    {
        // The thread has to be joined before its socket is closed, and destroying a std::thread
        // that is still joinable would end the process.
        Finish();
        close(fds_[0]);
        close(fds_[1]);
    }
    int socket() const { return fds_[0]; }
    // The count of bytes received, once the sending end is shut.
    size_t Finish()
    {
        // The relays call this for the count and the destructor calls it again; the second call
        // finds no thread to join and returns the same count.
        if (reader_.joinable()) {
            // The reader still gets what is queued in the socket and then sees the end of the
            // stream, so after the join the count is final.
            shutdown(fds_[0], SHUT_RDWR);
            reader_.join();
        }
        return received_;
    }

private:
    int fds_[2] = {-1, -1};
    std::thread reader_;
    std::atomic<size_t> received_{0};
};

// Bytes that reached the client (body and header), or 0 when it failed.
size_t oursRelay(const std::string& uri, const std::string& dest)
{
    Drain client;
    SocketStream socket(client.socket());
    size_t got = 0;
    int rv;
    {
        HttpSocketStream stream(&socket);
        VcsTransaction t(1);
        t.uid = kUserId;
        t.request->set_uri(uri);
        t.stream = &stream;
        t.file = VPLFile_Open(dest.c_str(),
                              VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_WRITEONLY | VPLFILE_OPENFLAG_TRUNCATE, 0600);
        rv = S3_getFile2HttpStreamAndFile(&t);
    }
    got = client.Finish();
    // The count includes the response header, so callers compare it with "at least the content's
    // size", not with equality.
    return rv == 0 ? got : 0;
}

struct CurlSink {
    FILE* file;
    int socket;
};

size_t curlRelay(const std::string& url, const std::vector<std::string>& names, const std::vector<std::string>& values,
                 const std::string& dest)
{
    Drain client;
    CurlSink sink{fopen(dest.c_str(), "wb"), client.socket()};
    if (!sink.file)
        return 0;
    curl_slist* headers = nullptr;
    for (size_t i = 0; i < names.size(); i++)
        headers = curl_slist_append(headers, (names[i] + ": " + values[i]).c_str());
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_CAINFO, g_caFile.c_str());
    curl_easy_setopt(
        c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* ctx) -> size_t {
            CurlSink* k = static_cast<CurlSink*>(ctx);
            size_t len = s * n;
            // Returning anything but len makes libcurl abort the transfer with a write error, so a
            // short write to the file or a failed send ends as a failed run.
            if (fwrite(p, 1, len, k->file) != len)
                return 0;
            for (size_t off = 0; off < len;) {
                // send may take only part of the block, hence the loop. MSG_NOSIGNAL turns a
                // closed peer into an error return instead of a SIGPIPE that would end the
                // process.
                ssize_t w = send(k->socket, p + off, len - off, MSG_NOSIGNAL);
                if (w <= 0)
                    return 0;
                off += (size_t)w;
            }
            return len;
        });
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    curl_slist_free_all(headers);
    // fclose comes first so that it runs whatever the transfer's result, and it also reports data
    // that could not be flushed. The status needs its own check because libcurl returns CURLE_OK
    // for a 404 too; 206 / 100 is 2 and passes.
    bool ok = fclose(sink.file) == 0 && rc == CURLE_OK && status / 100 == 2;
    size_t got = client.Finish();
    return ok ? got : 0;
}

std::string readAll(const std::string& path)
{
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    // A file that cannot be opened reads as empty, which main then sees as a content mismatch.
    if (!f)
        return out;
    std::vector<char> buf(1 << 20);
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), f)) > 0)
        out.append(buf.data(), n);
    fclose(f);
    return out;
}

template <class F>
double timed(F f)
{
    VPLTime__t start = VPLTime_GetMonotonicTime();
    bool ok = f();
    VPLTime__t end = VPLTime_GetMonotonicTime();
    // Microseconds become milliseconds, so 250000 gives 250.0. A failed run gives -1, which no
    // real duration can be, and main tests for a negative value.
    return ok ? (double)(end - start) / 1000.0 : -1.0;
}

} // namespace

// The parts of other modules the relay calls: the user's dataset list, as
// the cache monitor would give it, and this device's id.
int Cache_ListOwnedDatasets(uint64_t, ccd::ListOwnedDatasetsOutput& out, bool)
{
    out = g_datasets;
    return 0;
}
void CacheMonitor_MarkDirty(uint64_t, const CacheItemMask&) {}
int CacheMonitor_UpdateIfNeeded(uint32_t, const CacheItemMask&)
{
    return 0;
}
// The user is seated in the cache directly: nothing is activated or signed
// out through the activation.
int Cache_ActivateOrDeactivateUser(uint64_t, int, bool)
{
    return 0;
}

int Cache_Logout(int, uint64_t, bool, int)
{
    return 0;
}

uint64_t VirtualDevice_GetDeviceId(void)
{
    return 0x8000000000000077ULL;
}
int CreateHardwareinfo(std::string& hardwareInfo)
{
    hardwareInfo = "hw";
    return 0;
}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    size_t mib = argc > 2 ? (size_t)atoi(argv[2]) : 64;
    // Logging is switched off so that its cost does not enter the measured times.
    for (int level = 0; level < LOG_NUM_LEVELS; level++)
        LOGEnableLevel(level, false);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    char folder[] = "/tmp/vcs_relay_bench_XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    std::string dir = folder;
    g_caFile = dir + "/ca.pem";
    std::string oursDest = dir + "/ours.bin", refDest = dir + "/ref.bin";

    familysvc::FamilyServices::Options options;
    options.loggedBodyLimit = 0;
    familysvc::FamilyServices server(options);
    familysvc::StorageProxyServices proxy(server);
    // The shift turns MiB into bytes: 64 gives 67108864. The fixed seed produces the same content
    // on every run, and the top byte is used because the low bits of such a generator repeat after
    // short periods.
    std::string content(mib << 20, '\0');
    uint32_t x = 7;
    for (char& c : content) {
        x = x * 1103515245 + 12345;
        c = (char)(x >> 24);
    }
    uint64_t comp = proxy.AddFile(kDatasetId, "Photos/big.bin", content);
    if (!server.authority().writeCaFile(g_caFile) || !server.Start()) {
        fprintf(stderr, "cannot start the stand-in\n");
        return 1;
    }
    // Our side takes its CA file from here and the libcurl side from g_caFile, so both verify the
    // same certificate.
    VPLHttp2_SetCaFile(g_caFile.c_str());

    auto* d = g_datasets.add_dataset_details();
    d->set_datasetid(kDatasetId);
    d->set_datasetname("Photos");
    d->set_contenttype("");
    d->set_lastupdated(0);
    d->set_storageclusterhostname("127.0.0.1");
    // The port is read after Start, once the server is listening.
    d->set_storageclusterport(server.port());
    CCDStorage_Init(dir.c_str());
    // The conditions run in order, and the last one leaves the write lock held while the user is
    // seated below, until Cache_Unlock.
    if (EventManagerPb_Init() != 0 || Cache_Init("orvo", false) != 0 || Cache_LockWrite() != 0) {
        fprintf(stderr, "cannot start the cache\n");
        return 1;
    }
    ActivePlayerList[0].initSummary(kUserId, "alice", "account-alice");
    ActivePlayerList[0].playerIndex = 0;
    cache_getMutableSession(ActivePlayerList[0]).set_session_handle((uint64_t)-7000000000000000001LL);
    // The length is given because the ticket contains a zero byte: 6 + 3 + 6 = 15 bytes, where a
    // plain C string would stop after the first 6.
    cache_getMutableSession(ActivePlayerList[0]).set_vs_ticket(std::string("ticket\x00\xff\x10 bytes", 15));
    Cache_Unlock();

    const std::string uri = "/vcs/file/" + std::to_string(kDatasetId) +
                            "/Photos/big.bin?compId=" + std::to_string(comp) +
                            "&revision=" + std::to_string(proxy.RevisionOf(kDatasetId, "Photos/big.bin"));
    std::string url;
    std::vector<std::string> names, values;
    // "/vcs/file/" is 10 characters long, so the search from index 10 finds the slash after the
    // dataset id, and the rest is "Photos/big.bin?compId=...". The answer is fetched once and
    // reused, so this step is not part of the reference's times.
    if (VCSgetAccessInfoForFile(kUserId, kDatasetId, "", "", "GET", uri.substr(uri.find('/', 10) + 1), "", url, names,
                                values, "") != 0) {
        fprintf(stderr, "no access info\n");
        return 1;
    }

    // Both sides must deliver the same bytes before their times mean anything.
    size_t oursBytes = oursRelay(uri, oursDest);
    size_t refBytes = curlRelay(url, names, values, refDest);
    if (oursBytes < content.size() || refBytes != content.size() || readAll(oursDest) != content ||
        readAll(refDest) != content) {
        fprintf(stderr, "the two sides do not deliver the same bytes\n");
        return 1;
    }

    std::vector<double> ours, ref;
    for (int r = 0; r < rounds; r++) {
        bool oursFirst = r % 2 == 0;
        for (int side = 0; side < 2; side++) {
            // Alternates who goes first, so that neither side always gains from running second:
            // round 0 runs ours then the reference, round 1 the reference then ours.
            if ((side == 0) == oursFirst)
                ours.push_back(timed([&] { return oursRelay(uri, oursDest) >= content.size(); }));
            else
                ref.push_back(timed([&] { return curlRelay(url, names, values, refDest) == content.size(); }));
        }
        if (ours.back() < 0 || ref.back() < 0) {
            fprintf(stderr, "a transfer failed in round %d\n", r);
            return 1;
        }
    }
    std::vector<double> ratios;
    // Each ratio pairs two runs of the same round, 300 ms against 200 ms giving 1.5. It must be
    // computed before the sorts below, which break that pairing.
    for (size_t i = 0; i < ours.size(); i++)
        ratios.push_back(ref[i] / ours[i]);
    std::sort(ratios.begin(), ratios.end());
    std::sort(ours.begin(), ours.end());
    std::sort(ref.begin(), ref.end());
    // Index size / 2 is the middle value for an odd number of rounds and the upper of the two
    // middle ones for an even number. The printed ratio is the median of the per-round ratios and
    // may differ from the quotient of the two printed times.
    printf(
        "zaz_core/daemons/ccd/src_impl/vcs_proxy/relay GET %zuMiB to stream and file  ours %.0f ms  libcurl %.0f ms  "
        "ratio %.2f (%.2f-%.2f)\n",
        mib, ours[ours.size() / 2], ref[ref.size() / 2], ratios[ratios.size() / 2], ratios.front(), ratios.back());

    // The server and the cache stop before the folder is removed, since the cache's storage was
    // set up inside it.
    server.Stop();
    Cache_Quit();
    EventManagerPb_Quit();
    std::filesystem::remove_all(dir);
    curl_global_cleanup();
    return 0;
}
