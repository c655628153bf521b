// The identity and directory stand-in as the engine's tests use it: one
// account, alice (password "alice-password", user 42), on HTTPS on loopback
// (or on the address the options name).
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "family_services.h"
#include "identity_directory.h"

namespace familysvc {

struct IdentityStandIn {
    FamilyServices server;
    InfraServices infra{server};
    IdentityDirectory identity{infra};

    IdentityStandIn() : IdentityStandIn(FamilyServices::Options()) {}
    explicit IdentityStandIn(const FamilyServices::Options& options) : server(options), host_(options.host)
    {
        identity.AddAccount(Account{"alice", "alice-password", 42, "acct-42", 7});
        // Accounts made through it live where alice does: the one cluster
        // whose host the engine's configuration sends here.
        identity.SetNewAccountCluster(7);
    }
    // The server's handlers use the directory: they end before it goes.
    ~IdentityStandIn() { server.Stop(); }
    IdentityStandIn(const IdentityStandIn&) = delete;
    IdentityStandIn& operator=(const IdentityStandIn&) = delete;

    // Writes the certificate a client must trust to caFile, then serves.
    bool Start(const std::string& caFile) { return server.authority().writeCaFile(caFile) && server.Start(); }

    // Writes the engine's configuration into confDir (made when missing): the
    // master key and configuration record of this identity service (0600),
    // and common.conf sending the service hosts where ConnectTo does and
    // trusting caFile.
    // The host mapping (a connectTo list) that sends the infrastructure hosts
    // and the cluster's cloud REST host (the client layer's event reports) to
    // this server, and the notification host the engine reaches after a
    // sign-in to `notification` ("address:port"); without one, here too, so a
    // case that runs no notification server still looks no name up.
    std::string ConnectTo(const std::string& notification = "") const
    {
        const std::string domain = InfraServices::kDefaultDomain;
        const std::string here = host_ + ":" + std::to_string(server.port());
        return "www." + domain + ":443=" + here + ",www-c7." + domain + ":443=" + here + ",api-c7." + domain +
               ":443=" + here + ",ans-c7." + domain + ":443=" + (notification.empty() ? here : notification);
    }

    bool WriteEngineConfig(const std::string& confDir, const std::string& caFile, const std::string& notification = "")
    {
        std::error_code error;
        std::filesystem::create_directories(confDir, error);
        std::string hex;
        for (int i = 0; i < 16; i++) {
            char two[3];
            snprintf(two, sizeof(two), "%02x", identity.masterKey()[i]);
            hex += two;
        }
        const std::vector<uint8_t> record = identity.configRecord();
        const std::string domain = InfraServices::kDefaultDomain;
        const std::string settings = "infraDomain = " + domain + "\nesMasterKeyFile = " + confDir +
                                     "/es_master.key\nesConfigRecordFile = " + confDir +
                                     "/es_config.rec\ncaFile = " + caFile + "\nconnectTo = " + ConnectTo(notification) +
                                     "\n";
        return write(confDir + "/es_master.key", hex + "\n") &&
               write(confDir + "/es_config.rec", std::string(record.begin(), record.end())) &&
               chmod((confDir + "/es_master.key").c_str(), 0600) == 0 &&
               chmod((confDir + "/es_config.rec").c_str(), 0600) == 0 && write(confDir + "/common.conf", settings);
    }

private:
    const std::string host_;

    static bool write(const std::string& path, const std::string& content)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        return static_cast<bool>(out.flush());
    }
};

} // namespace familysvc
