// The application's real delegate over the real facade, engine manager and
// engine, with the storage proxy of the program's stand-in answering for
// the user's datasets and every name the engine and the application look up
// sent to the loopback.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_fakes.h"
#include "app_log.h"
#include "app_views.h"
#include "client_link.h"
#include "engine_fixture.h"
#include "fw_bundle.h"
#include "fw_db.h"
#include "storage_proxy_services.h"
#include "vpl_connect_to.h"
#include "vq_file_path_manager.h"
#include "vql_app_delegate.h"
#include "yub_client_manager.h"

class AppEngineFixture : public ManagerEngineFixture {
protected:
    static void SetUpTestSuite()
    {
        ManagerEngineFixture::SetUpTestSuite();
        if (proxy_ == nullptr) {
            // Kept with the program's stand-in: its routes stay in the
            // server's table. It takes the sessions the identity service
            // hands out.
            proxy_ = new familysvc::StorageProxyServices(standIn_->server);
            const familysvc::IdentityDirectory* identity = &standIn_->identity;
            proxy_->SetCallerCheck(
                [identity](const std::string& user, const std::string& handle, const std::string& ticket) {
                    return identity->StorageSessionLive(user, handle, ticket);
                });
        }
    }
    void SetUp() override
    {
        ManagerEngineFixture::SetUp();
        // The datasets' storage is the stand-in, on the cluster host the
        // engine's configuration sends there.
        standIn_->identity.SetStorageCluster(std::string("www-c7.") + familysvc::InfraServices::kDefaultDomain, 443);
        fw::Bundle::setMainBundlePathForTesting(APP_BUNDLE_DIR);
        app_log::resetForTesting();
        AppViews::resetForTesting();
        installClientLink();
    }
    void TearDown() override
    {
        delegate_.reset();
        YUBClientManager::sharedInstance()->stopYubClient();
        YUBClientManager::resetForTesting();
        AppViews::resetForTesting();
        fw::Bundle::setMainBundlePathForTesting("");
        standIn_->identity.SetStorageCluster("", 0);
        ManagerEngineFixture::TearDown();
    }

    // Drains the main queue (real time: the facade and the engine run on
    // their own threads) until `pred` holds.
    bool until(const std::function<bool()>& pred) { return mainLoop_.drainUntil(pred, std::chrono::seconds(60)); }

    // The delegate launched and alice signed in, with the engine's
    // notification host and the application's report host sent to the
    // stand-in, so that neither is looked up by a resolver.
    void launchSignedIn()
    {
        delegate_ = VQLAppDelegate::create();
        ASSERT_TRUE(delegate_->applicationDidFinishLaunchingWithOptions());
        ASSERT_TRUE(until([&] { return delegate_->isYUBDidFinishLaunch(); })) << app_log::textForTesting();
        std::string list;
        for (std::string entry : VPLNet_GetConnectToCurlList()) {
            // "host:port:address:port" back into "host:port=address:port".
            const size_t second = entry.find(':', entry.find(':') + 1);
            entry[second] = '=';
            list += entry + ",";
        }
        const std::string here = ":443=127.0.0.1:" + std::to_string(standIn_->server.port());
        const std::string domain = familysvc::InfraServices::kDefaultDomain;
        list += "ans-c7." + domain + here + ",api." + domain + here;
        ASSERT_EQ(VPLNet_SetConnectTo(list.c_str()), 0) << list;
        ASSERT_EQ(signInAlice(), 0);
        ASSERT_TRUE(until([&] { return YUBClientManager::sharedInstance()->isLoggedIn(); }))
            << app_log::textForTesting();
    }

    // The user's dataset of that name at the directory; 0 when none.
    static uint64_t datasetNamed(const std::string& name)
    {
        for (const familysvc::Dataset& dataset : standIn_->identity.datasets(kAliceUserId)) {
            if (dataset.name == name) {
                return dataset.datasetId;
            }
        }
        return 0;
    }

    // The first column of a query's rows over a database in the caches
    // folder.
    static std::vector<std::string> column(const std::string& file, const fw::db::Sql& query)
    {
        std::vector<std::string> out;
        auto db = fw::db::Database::databaseWithPath(VQFilePathManager::getCachesDirectory() + "/" + file);
        if (!db->open()) {
            return out;
        }
        auto rows = db->executeQuery(query);
        while (rows && rows->next()) {
            out.push_back(rows->stringForColumnIndex(0).value_or(""));
        }
        db->close();
        return out;
    }

    static inline familysvc::StorageProxyServices* proxy_ = nullptr;
    fw::testing::Screen screen_;
    fw::testing::MainLoop mainLoop_;
    fw::testing::FakeNetworkSource network_;
    std::shared_ptr<VQLAppDelegate> delegate_;
};
