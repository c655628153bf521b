// The file-share client against the stand-in over HTTPS (its CA given to the
// URL loading), with the fake manager and facade views.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client_settings.h"
#include "client_views.h"
#include "fake_client_facade_view.h"
#include "fake_engine_manager_view.h"
#include "family_services.h"
#include "file_share_services.h"
#include "test_support.h"
#include "vplhttp2.h"
#include "yub_file_share.h"

namespace file_share_test {

// What the caller's delegate saw.
class Events final : public YUBFileShareTransferDelegate {
public:
    struct Event {
        char kind; // 's' start, 'p' progress, 'f' finish
        std::string requestId;
        uint64_t value;
        YUBFileShare* sender;
    };
    void didStartWithRequestId(YUBFileShare* s, const std::string& id, uint64_t total) override { add({'s', id, total, s}); }
    void didProgressWithRequestId(YUBFileShare* s, const std::string& id, uint64_t n) override { add({'p', id, n, s}); }
    void didFinishWithRequestId(YUBFileShare* s, const std::string& id, int32_t r) override
    {
        add({'f', id, static_cast<uint64_t>(r), s});
    }
    std::vector<Event> all() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // The result of the finish of `id`, waiting for it (-1 when none came).
    int64_t result(const std::string& id) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        int64_t found = -1;
        changed_.wait_for(lock, std::chrono::seconds(60), [&] {
            for (const Event& e : events_) {
                if (e.kind == 'f' && e.requestId == id) {
                    found = static_cast<int64_t>(e.value);
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    void add(Event e)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(e));
        changed_.notify_all();
    }
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
};

// Starts the server and gives its CA to the URL loading (until
// VPLHttp2_SetCaFile(nullptr)).
inline void startTrusted(familysvc::FamilyServices& server, const zaz::test::TempDir& dir)
{
    ASSERT_TRUE(server.Start());
    const std::string caFile = dir.file("ca.pem");
    ASSERT_TRUE(server.authority().writeCaFile(caFile));
    VPLHttp2_SetCaFile(caFile.c_str());
}

class FileShareFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        startTrusted(server_, dir_);
        ClientSettings::setForTesting(kFileShareProductionOrigin.key, fw::Value(server_.baseUrl()));
        ClientSettings::setForTesting(kFileShareProductionInfraDomain.key, fw::Value(std::string("orvo.com")));
        ClientSettings::setForTesting(kFileShareTestOrigin.key, fw::Value(std::string("https://127.0.0.2:1")));
        ClientSettings::setForTesting(kFileShareTestInfraDomain.key, fw::Value(std::string("test.orvo.com")));
        manager_->setPartnerId("partner 7");
        auto account = std::make_shared<VQCCDAccount>();
        account->setUserId(18446744073709551615ull);
        manager_->setUserAccount(account);
        manager_->setVqlInfo(fw::Dictionary{{"vqlCredentialHeader", fw::Value(std::string("cred-1"))}});
        manager_->setInfraHttpInfo(
            fw::Dictionary{{"infraUrl", fw::Value(*fw::URL::fromString("https://www.orvo.com/"))}}, 0);
        manager_->setInfraDomain(std::string("Orvo.COM"));
        facade_->setStarted(true);
        facade_->setLoggedIn(true);
        facade_->setFileShare(share_);
        share_->setFreeSpaceProviderForTesting([] { return uint64_t{1} << 40; });
        ClientViews::installForTesting(manager_, facade_);
        service_.SetCredential("cred-1", "https://www.orvo.com/", "18446744073709551615");
    }
    void TearDown() override
    {
        ClientViews::installForTesting(nullptr, nullptr);
        ClientSettings::resetForTesting();
        VPLHttp2_SetCaFile(nullptr);
    }

    zaz::test::TempDir dir_;
    familysvc::FamilyServices server_;
    familysvc::FileShareServices service_{server_};
    std::shared_ptr<FakeEngineManagerView> manager_ = std::make_shared<FakeEngineManagerView>();
    std::shared_ptr<FakeClientFacadeView> facade_ = std::make_shared<FakeClientFacadeView>();
    std::shared_ptr<YUBFileShare> share_ = YUBFileShare::init();
    std::shared_ptr<Events> events_ = std::make_shared<Events>();
};

} // namespace file_share_test
