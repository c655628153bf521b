// The download tests' common ground: a private application root, the local
// service stand-in with the fake engine manager pointing at it, and a fresh
// download queue for each test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_log.h"
#include "fake_app_engine_manager.h"
#include "family_services.h"
#include "fw_db.h"
#include "fw_dispatch_testing.h"
#include "fw_file.h"
#include "fw_notification.h"
#include "fw_testing.h"
#include "local_service_fake.h"
#include "manual_clock.h"
#include "qx_download_manager.h"
#include "vq_file_path_manager.h"

namespace download_test {

// A body whose bytes differ with their position, so a shifted or repeated
// part never compares equal.
inline std::string pattern(size_t size, unsigned seed = 7)
{
    std::string out(size, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<char>(x >> 16);
    }
    return out;
}

inline std::optional<std::string> readAll(const std::string& path)
{
    std::optional<fw::Data> data = fw::readFile(path, size_t{64} << 20);
    return data ? std::optional<std::string>(data->bytes()) : std::nullopt;
}

inline void writeAll(const std::string& path, const std::string& bytes)
{
    fw::FileManager::defaultManager()->createDirectory(fw::path::deletingLastPathComponent(path), true);
    ASSERT_TRUE(fw::writeFileAtomically(path, fw::Data(bytes)));
}

// The notifications of one name, kept with the thread they arrived on.
class Heard {
public:
    explicit Heard(const std::string& name)
    {
        token_ = fw::NotificationCenter::defaultCenter()->addObserverForName(
            name, nullptr, [this](const fw::Notification& n) {
                std::lock_guard<std::mutex> lock(mutex_);
                infos_.push_back(n.userInfo);
            });
    }
    ~Heard() { fw::NotificationCenter::defaultCenter()->removeObserver(token_); }
    std::vector<fw::Dictionary> infos() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return infos_;
    }
    size_t count() const { return infos().size(); }

private:
    mutable std::mutex mutex_;
    std::vector<fw::Dictionary> infos_;
    fw::ObserverToken token_;
};

// Pieces of a served file: the first answer's second piece is held until
// the test lets it go; later answers flow.
inline std::function<void(size_t)> holdFirstAnswer(const familysvc::Gate& gate)
{
    auto answers = std::make_shared<std::atomic<int>>(0);
    return [gate, answers](size_t index) {
        if (index == 0) {
            ++*answers;
        }
        if (index == 1 && answers->load() == 1) {
            gate.wait();
        }
    };
}

// Every row the query answers, each value as text ("NULL" for none).
inline std::vector<std::vector<std::string>> rowsIn(const fw::db::DatabaseQueuePtr& queue, const fw::db::Sql& sql)
{
    std::vector<std::vector<std::string>> out;
    queue->inDatabase([&](fw::db::Database& db) {
        auto result = db.executeQuery(sql);
        while (result && result->next()) {
            std::vector<std::string> row;
            for (int i = 0; i < result->columnCount(); ++i) {
                row.push_back(result->stringForColumnIndex(i).value_or("NULL"));
            }
            out.push_back(std::move(row));
        }
    });
    return out;
}

inline fw::ErrorPtr errorIn(const fw::Dictionary& info)
{
    auto it = info.find("error");
    return it == info.end() ? nullptr : it->second.asObject<fw::Error>();
}

class DownloadFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        VQFilePathManager::resetForTesting();
        app_log::resetForTesting();
        AppViews::resetForTesting();
        engine_ = std::make_shared<app_testing::FakeAppEngineManager>();
        pointEngineAtService();
        AppViews::installEngineManager(engine_);
        QXDownloadOperation::setFreeSpaceProbeForTesting([] { return std::optional<uint64_t>(uint64_t{1} << 40); });
    }
    void TearDown() override
    {
        EXPECT_EQ(QXDownloadManager::resetForTesting(), std::vector<std::string>())
            << "these downloads did not end within a minute of their cancel";
        QXDownloadOperation::setFreeSpaceProbeForTesting(nullptr);
        AppViews::resetForTesting();
        VQFilePathManager::resetForTesting();
        app_log::resetForTesting();
    }

    // The engine manager's view of the service: its URL and headers.
    void pointEngineAtService()
    {
        engine_->setLocalHostUrl(fw::URL::fromString(service_.baseUrl()));
        fw::HTTPHeaderFields headers;
        headers["x-vq-userId"] = "42";
        headers["x-vq-serviceTicket"] = "ticket";
        headers["x-vq-sessionHandle"] = "handle";
        headers["X-zaz-local"] = service_.credential();
        engine_->setLocalHttpHeaders(headers);
    }

    std::shared_ptr<QXDownloadManager> manager() { return QXDownloadManager::sharedQXDownloadManager(); }
    fw::URL serviceURL(const std::string& target) { return *fw::URL::fromString(service_.baseUrl() + target); }
    std::string cacheFile(const std::string& name) { return QXDownloadManager::cachePath() + "/" + name; }
    // Where the queue puts the file of an object asked for under `name`.
    std::string objectFile(const std::string& objectId, const std::string& name)
    {
        return cacheFile(QXDownloadManager::localFileName(objectId, name));
    }
    std::string storePath() { return QXDownloadManager::documentDir() + "/Download.sqlite"; }

    // Rows of the store read on a connection of the test's own.
    std::vector<std::vector<std::string>> rows(const fw::db::Sql& sql) { return rowsIn(manager()->databaseQueue(), sql); }

    fw::testing::TempAppRoot root_;
    zaz::faults::ManualClock clock_;
    fw::testing::MainLoop main_{&clock_};
    localsvc::LocalServiceFake service_;
    std::shared_ptr<app_testing::FakeAppEngineManager> engine_;
};

} // namespace download_test
