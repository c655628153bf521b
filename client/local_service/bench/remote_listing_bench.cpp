// A listing page of 10,000 entries with escaped names read into file records
// (the answer reader, then the entry reader), beside jq printing the same
// four fields of each entry from the same text. The rows must agree first.
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "fake_engine_manager_view.h"
#include "test_support.h"
#include "fw_json.h"
#include "vq_media_records.h"
#include "yub_ccdlh_commander.h"
#include "zaz_bench_compare.h"

namespace {

constexpr int kEntries = 10000;

std::string page()
{
    std::string text = R"({"fileList":[)";
    for (int i = 0; i < kEntries; i++) {
        text += (i ? "," : "") + std::string(R"({"name":"caf\u00e9 \"no )") + std::to_string(i) +
                R"(\".txt","displayName":"Caf\u00e9 )" + std::to_string(i) + R"(","type":")" +
                (i % 7 == 0 ? "dir" : "file") + R"(","lastChanged":)" + std::to_string(1700000000123LL + i) +
                R"(,"size":)" + std::to_string(5368709120LL + i) +
                R"(,"isReadOnly":false,"isHidden":false,"isSystem":false,"isArchive":true})";
    }
    return text + "]}";
}

std::string jqRows(const std::string& file)
{
    const std::string cmd = std::string(JQ_TOOL) +
                            " -r '.fileList[] | [.name,.type,.size,.lastChanged] | @tsv' " + file + " 2>/dev/null";
    return zaz::test::CommandOutput(cmd);
}

} // namespace

int main()
{
    FakeEngineManagerView view;
    YUBCCDLHCommander commander(view, "/nonexistent");
    VQDevice device;
    device.setDeviceId(12);
    const std::string text = page();
    char path[] = "/tmp/remote_listing_bench.XXXXXX";
    const int fd = mkstemp(path);
    zaz_bench::Require(fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()),
                       "page file");
    close(fd);

    const auto read = [&] {
        std::vector<VQFile> files;
        files.reserve(kEntries);
        std::optional<fw::Value> answer =
            YUBCCDLHCommander::readAnswer(text, YUBCCDLHCommander::AnswerRepair::fixEscapes);
        const fw::Value* list = answer ? answer->find("fileList") : nullptr;
        if (list != nullptr && list->asArray() != nullptr) {
            for (const fw::Value& entry : *list->asArray()) {
                files.push_back(commander.parseRemoteFilefromJson(entry, std::string("Users"), device));
            }
        }
        return files;
    };
    // The same rows first: jq's raw times are milliseconds, ours seconds.
    std::string ours;
    for (const VQFile& file : read()) {
        ours += *file.entryName + "\t" + (file.fileType == VQFile::kFolder ? "dir" : "file") + "\t" +
                std::to_string(*file.size) + "\t" + std::to_string(*file.updatedTime) + "\n";
    }
    std::string theirs;
    const std::string raw = jqRows(path);
    for (size_t start = 0; start < raw.size();) {
        const size_t end = raw.find('\n', start);
        std::string line = raw.substr(start, end - start);
        line = line.substr(0, line.size() - 3); // milliseconds to seconds
        theirs += line + "\n";
        start = end + 1;
    }
    zaz_bench::Require(!ours.empty() && ours == theirs, "listing rows");

    zaz_bench::Options options;
    options.unitsPerOp = kEntries;
    options.unit = "entry";
    options.rounds = 7;
    options.roundSeconds = 0.5;
    zaz_bench::Compare(
        "remote_listing/jq",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                zaz_bench::Require(read().size() == kEntries, "entries");
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                zaz_bench::Require(!jqRows(path).empty(), "jq");
            }
        },
        options);
    unlink(path);
    return 0;
}
