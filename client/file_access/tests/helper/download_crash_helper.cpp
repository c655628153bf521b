// One download of a whole file over an existing local file, run in a process
// of its own so that the crash-point sweep can end it at any write, fsync or
// rename. Arguments: the local file, the length of the new content. Exits 0
// when the download ended done.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "client_views.h"
#include "crash_runner.h"
#include "fake_engine_manager_view.h"
#include "local_service_fake.h"
#include "yub_async_download_operation.h"
#include "yub_ccdlh_commander.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        return 2;
    }
    const std::string target = argv[1];
    const size_t length = std::strtoull(argv[2], nullptr, 10);
    // Kept to the end: the process leaves with _Exit, nothing torn down.
    auto* service = new localsvc::LocalServiceFake();
    auto view = std::make_shared<FakeEngineManagerView>();
    const int result = zaz::faults::RunHelperScenario(
        [&] {
            view->setCcdlhCommander(std::make_shared<YUBCCDLHCommander>(*view, service->documentDirectory()));
            view->setRemoteURLBase(service->baseUrl() + "/rf/file");
            ClientViews::installForTesting(view, nullptr);
            familysvc::Reply reply;
            reply.body = std::string(length, 'n');
            reply.contentType = "application/octet-stream";
            service->Script("GET", "/rf/file/", reply);
            return 0;
        },
        [&] {
            auto operation = std::make_shared<YUBAsyncDownloadOperation>("1", std::weak_ptr<YUBRemoteFileAccessTransferDelegate>(),
                                                                         10, "a.bin", target, 0, 77);
            operation->start();
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!operation->isFinished() && std::chrono::steady_clock::now() < limit) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return operation->isFinished() && !operation->getError() ? 0 : 1;
        });
    std::_Exit(result);
}
