// Two comparisons in one run.
// 1. 500 files of 1 KiB to 1 MiB uploaded by a two-way configuration that
//    keeps content hashes (per file: access info, a PUT to the data path
//    that computes the MD5 on the way, the metadata post), beside one curl
//    process putting the same files to access URLs of the same data path
//    one after another over one connection (-T per file, --next between).
//    Every file must reach the storage whole.
// 2. compareHash over a 1 GiB file beside md5sum of the same file; both
//    must give the same digest.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sync_bench_util.h"
#include "sync_config.h"
#include "sync_config_two_way_files.h"
#include "vcs_file_url.h"
#include "vcs_ops.h"
#include "vpl_th.h"
#include "vplhttp2.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_log.h"

namespace {

constexpr int kFiles = 500;
constexpr int kRounds = 3;
constexpr uint64_t kHashBytes = 1ull << 30;

std::string relOf(int i) {
    char name[32];
    snprintf(name, sizeof(name), "d%02d/f%04d.bin", i % 10, i);
    return name;
}

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    zaz_bench::Require(p != nullptr, command.c_str());
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        out.append(buf, n);
    }
    zaz_bench::Require(pclose(p) == 0, command.c_str());
    return out;
}

} // namespace

int main() {
    zaz_bench::ProductLog log("zaz_sync_two_way_upload_bench");
    const std::string dir = sync_bench::MakeScratch("/tmp/zaz-sync-2way-bench-XXXXXX");
    sync_bench::StandIn standIn;
    if (dir.empty() || !standIn.Start(dir)) {
        return 1;
    }
    familysvc::StorageServices& storage = standIn.storage;
    const std::string& ca = standIn.ca;

    // Dated in the past (a file written this second is given a moment before
    // its upload).
    const std::string root = dir + "/root";
    uint64_t total = 0;
    const std::vector<std::string> contents = sync_bench::LogSizedContents(kFiles, 24680, &total);
    sync_bench::WriteFiles(root, contents, relOf, 1600000000);

    const VcsSession session = standIn.Session();
    static const std::string category("both");
    VcsDataset dataset{familysvc::StorageServices::kDatasetId, category};
    VCSFileUrlAccessBasicImpl fileUrl(CreateVCSFileUrlOperation_HttpImpl, nullptr);

    auto ours = [&] {
        dataset_access_info info = standIn.AccessInfo();
        info.deviceId = 77;
        info.deviceName = "bench";
        info.fileUrlAccess = &fileUrl;
        SyncPolicy policy;
        policy.error_retry_interval = 1000000;
        policy.file_compare_policy = 2;
        policy.what_to_do_with_loser = SYNC_LOSER_CONFLICT_COPY;
        sync_bench::RunToRest(session.userId, dataset, SYNC_TYPE_TWO_WAY, policy, root, info, nullptr);
    };
    // One access info per file, taken before the timed part (the engine asks
    // for its own inside it), in a curl config file: one process, one
    // connection, the files one after another.
    const std::string list = dir + "/puts.curl";
    auto prepareReference = [&] {
        std::ofstream out(list);
        for (int i = 0; i < kFiles; i++) {
            VcsAccessInfo access;
            VPLHttp2 request;
            zaz_bench::Require(vcs_access_info_for_file_put(session, request, dataset, 0, access) == 0, "access info");
            if (i > 0) {
                out << "next\n";
            }
            out << "url = \"" << access.accessUrl << "\"\n";
            out << "upload-file = \"" << root << "/" << relOf(i) << "\"\n";
            for (const auto& h : access.header) {
                out << "header = \"" << h.first << ": " << h.second << "\"\n";
            }
            // Each operation after "next" starts afresh: its own options.
            out << "cacert = \"" << ca << "\"\noutput = \"/dev/null\"\nsilent\nshow-error\nfail\n";
        }
    };
    const std::string curlCommand = "curl -K " + list;
    auto reference = [&] { zaz_bench::Require(system(curlCommand.c_str()) == 0, "curl put every file"); };

    std::vector<unsigned> before(kFiles);
    zaz_bench::CompareTurns(
        log.report(), "sync/two-way upload 500 files vs curl -T one by one", kRounds, static_cast<double>(total), "B",
        ours, reference,
        [&] {
            storage.Remove("sync");
            prepareReference();
            for (int i = 0; i < kFiles; i++) {
                before[i] = storage.PutCount(contents[i]);
            }
        },
        [&] {
            for (int i = 0; i < kFiles; i++) {
                zaz_bench::Require(storage.ContentOf("sync/" + relOf(i)) == contents[i], relOf(i).c_str());
                zaz_bench::Require(storage.PutCount(contents[i]) == before[i] + 2, "one PUT each side");
            }
        });
    standIn.server.Stop();
    std::filesystem::remove_all(root);

    // 1 GiB of varied bytes; both sides read it from the page cache after
    // the first pass.
    const std::string big = dir + "/big.bin";
    {
        std::ofstream out(big, std::ios::binary);
        std::string block(1 << 20, '\0');
        uint32_t seed = 24680;
        for (uint64_t done = 0; done < kHashBytes; done += block.size()) {
            for (char& b : block) {
                seed = seed * 1103515245u + 12345u;
                b = static_cast<char>(seed >> 24);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    const std::string md5sum = "md5sum " + big;
    const std::string expected = run(md5sum).substr(0, 32);
    auto mine = [&] { zaz_bench::Require(compareHash(kHashBytes, expected, kHashBytes, big) == 0, "same MD5"); };
    auto theirs = [&] { zaz_bench::Require(run(md5sum).substr(0, 32) == expected, "md5sum agrees"); };
    zaz_bench::CompareTurns(log.report(), "sync/compareHash 1 GiB vs md5sum", kRounds, static_cast<double>(kHashBytes),
                            "B", mine, theirs);
    std::filesystem::remove_all(dir);
    return 0;
}
