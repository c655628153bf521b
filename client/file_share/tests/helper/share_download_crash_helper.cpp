// One file-share download over a local file, run in a process of its own so
// that the crash-point sweep can end it at any write, fsync or rename.
// Arguments: the download address, the server's CA file, the local file and
// the file's size. Exits 0 when the download ended done.
#include <cstdlib>
#include <memory>
#include <string>

#include "crash_runner.h"
#include "vplhttp2.h"
#include "yub_file_share_operations.h"

int main(int argc, char** argv)
{
    if (argc != 5) {
        return 2;
    }
    const std::optional<fw::URL> url = fw::URL::fromString(argv[1]);
    const std::string caFile = argv[2];
    const std::string target = argv[3];
    const uint64_t total = std::strtoull(argv[4], nullptr, 10);
    if (!url) {
        return 2;
    }
    const int result = zaz::faults::RunHelperScenario(
        [&] {
            VPLHttp2_SetCaFile(caFile.c_str());
            return 0;
        },
        [&] {
            auto operation = std::make_shared<YUBAsyncDownloadFSOperation>(
                "d", std::weak_ptr<YUBFileShareTransferDelegate>(), *url, target, total);
            operation->setFreeSpaceProvider([] { return uint64_t{1} << 40; });
            operation->start(); // returns once the download finished
            return operation->requestStatus().status() == kYUBRequestDone ? 0 : 1;
        });
    // Nothing torn down: the sweep ends other runs anywhere too.
    std::_Exit(result);
}
