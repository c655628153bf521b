#include <fstream>
#include <map>
#include <thread>

#include "faults.h"

#include "backup_test_support.h"

namespace backup_test {
namespace {

using Crash = BackupFixture;

// A crash at any write of scan, upload file, row, known store, hand-over
// and row delete: no photo is left known without its row unless the engine
// took it, and after a restart every photo reaches the engine exactly once.
TEST_F(Crash, APhotoIsNeverLostNorKnownWithoutItsRow)
{
    library_.addJpeg("IMG_1.JPG");
    library_.addJpeg("IMG_2.JPG");
    const std::string handed = root_.file("handed");
    // Kept outside the platform's calls, so its writes are no crash points.
    facade_->onSendFileToVistrel = [&](const std::string& path) {
        std::ofstream(handed, std::ios::app) << fw::path::lastPathComponent(path) << "\n" << std::flush;
    };
    auto handedCounts = [&] {
        std::map<std::string, int> counts;
        std::ifstream in(handed);
        for (std::string line; std::getline(in, line);) {
            ++counts[line];
        }
        return counts;
    };
    // The engine keeps what it took in its own durable records: here the
    // file of hand-overs, which outlives the crash.
    facade_->vistrelHolds = [&](const std::string& path, uint64_t) {
        return handedCounts().count(fw::path::lastPathComponent(path)) != 0;
    };
    const std::vector<std::string> urls = {urlOf(asset("IMG_1.JPG")), urlOf(asset("IMG_2.JPG"))};
    auto stopManager = [&] {
        if (manager_) {
            manager_->stopUploads();
            manager_.reset();
        }
        loop_.drain();
    };
    // Runs until both photos reached the engine (a backup round completing
    // after each hand-over), or nothing is left to hand over.
    auto runUntilHanded = [&] {
        start();
        scan();
        manager_->signalUploadQueue();
        return loop_.drainUntil([&] {
            const std::map<std::string, int> counts = handedCounts();
            if (manager_->pendingUpload() != 0) {
                fw::NotificationCenter::defaultCenter()->postNotificationName(
                    VQLNotificationRefreshComplete, nullptr, {{VQLFieldSyncFeature, fw::Value(40)}});
            }
            const bool both = counts.count("IMG_1.JPG") != 0 && counts.count("IMG_2.JPG") != 0;
            return (both && rows().empty()) || (rows().empty() && manager_->waitingCounts().first == 0 &&
                                                manager_->pendingUpload() == 0 && !manager_->scanInProgress());
        });
    };
    auto prepare = [&] {
        stopManager();
        for (const std::string& path : {dbPath(), VQFilePathManager::getCachesDirectory() + "/Photo", handed}) {
            for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
                std::filesystem::remove(path + suffix);
            }
        }
        std::filesystem::remove_all(fw::FileManager::documentsDirectory() + "/CR_UPLOAD");
        fw::UserDefaults::resetForTesting();
        setSwitch(true);
        VQLVistrelManager::setVistrelInitialTime(fw::Date(1500000000));
        // A forked child has only its forking thread: the pool must have no
        // worker it would count on.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (fw::dispatch::workerCountForTesting() != 0 && std::chrono::steady_clock::now() < until) {
            loop_.drain();
            std::this_thread::yield();
        }
    };
    auto scenario = [&] {
        const bool done = runUntilHanded();
        stopManager();
        return done;
    };
    fw::dispatch::setWorkerIdleLimitForTesting(std::chrono::milliseconds(1));
    auto result = zaz::faults::CrashAtEachCut(prepare, scenario, [&](const zaz::faults::CrashPoint& cut) {
        SCOPED_TRACE(cut.Name());
        fw::UserDefaults::resetForTesting();
        const std::map<std::string, int> before = handedCounts();
        {
            start();
            const std::vector<std::string> queued = rows();
            for (const std::string& record : known()) {
                const std::string url = record.substr(0, record.rfind(' '));
                const std::string name = url == urls[0] ? "IMG_1.JPG" : "IMG_2.JPG";
                const bool hasRow = std::find(queued.begin(), queued.end(), "4 " + url) != queued.end();
                EXPECT_TRUE(hasRow || before.count(name) != 0) << "known without a row: " << name;
            }
            stopManager();
        }
        EXPECT_TRUE(runUntilHanded());
        stopManager();
        const std::map<std::string, int> after = handedCounts();
        for (const char* name : {"IMG_1.JPG", "IMG_2.JPG"}) {
            auto it = after.find(name);
            const int n = it == after.end() ? 0 : it->second;
            EXPECT_EQ(n, 1) << name;
        }
    });
    fw::dispatch::setWorkerIdleLimitForTesting(std::chrono::milliseconds(0));
    EXPECT_GT(result.crashes, 0);
    EXPECT_TRUE(result.failures.empty()) << result.failures.front();
}

} // namespace
} // namespace backup_test
