// A real engine started on a temporary root for each test, its local
// service on loopback, against an identity and directory stand-in of the
// test's own over HTTPS (one account, alice), with the local credential at hand. The
// application-side helpers sign in and exchange requests as a client would.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cache.h"
#include "ccd_core.h"
#include "doc_sync_down_engine.h"
#include "fw_security.h"
#include "http_service.h"
#include "http_test_client.h"
#include "identity_stand_in.h"
#include "local_servers.h"
#include "session_token.h"
#include "src/log_internal.h"
#include "test_support.h"
#include "vpl_connect_to.h"

namespace familysvc {
class StorageServices;
}

namespace http_test {

// The stream of a response that stays open, read as its bytes arrive.
class Stream {
public:
    Stream(uint16_t port, const std::string& request) : fd_(http_test::ConnectLoopback(port))
    {
        if (fd_ >= 0) {
            (void)!write(fd_, request.data(), request.size());
        }
    }
    ~Stream() { Close(); }
    void Close()
    {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    // Closes as a killed client's socket may: with a reset, not an orderly end.
    void Reset()
    {
        if (fd_ >= 0) {
            const struct linger now = {1, 0};
            setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof(now));
        }
        Close();
    }
    // Reads until text holds what (true) or the connection ends or a guard
    // of real time passes (false).
    bool ReadUntil(const std::string& what, int guardMs = 60000)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
        while (text.find(what) == std::string::npos) {
            if (!readSome(until)) {
                return false;
            }
        }
        return true;
    }
    // Reads up to the service's close; false when it stays open past the guard.
    bool ReadToClose(int guardMs = 60000)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
        while (readSome(until)) {
        }
        return closed;
    }
    std::string text;
    bool closed = false;

private:
    bool readSome(std::chrono::steady_clock::time_point until)
    {
        if (fd_ < 0 || closed) {
            return false;
        }
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                       .count();
        struct pollfd p = {fd_, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) {
            return false;
        }
        char buf[4096];
        ssize_t n = read(fd_, buf, sizeof(buf));
        if (n <= 0) {
            closed = true;
            return false;
        }
        text.append(buf, (size_t)n);
        return true;
    }
    int fd_;
};

// The standard output (the engine's log) in a file while the object lives.
// Once the logger has a log file of its own it keeps lines in memory for up
// to a second: they are written out at each end of the capture and before
// each look, so that a capture holds every line of its time and no other.
class LogCapture {
public:
    explicit LogCapture(const std::string& path) : path_(path)
    {
        Flush();
        int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        saved_ = dup(STDOUT_FILENO);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    ~LogCapture()
    {
        Flush();
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    std::string Text() const
    {
        Flush();
        return zaz::test::ReadFile(path_);
    }
    // Waits until the log holds what (false after the guard).
    bool WaitFor(const std::string& what, int guardMs = 60000) const
    {
        for (int waited = 0; waited < guardMs; waited += 20) {
            if (Text().find(what) != std::string::npos) {
                return true;
            }
            usleep(20 * 1000);
        }
        return false;
    }

private:
    static void Flush()
    {
        LOG_FlushForTest();
        fflush(stdout);
    }

    std::string path_;
    int saved_;
};

} // namespace http_test

constexpr uint64_t kAlice = 42;

class LocalServiceTest : public ::testing::Test {
protected:
    using Answer = http_test::Answer;

    // A stand-in of its own for each test, so that no test sees the devices,
    // files, calls, scripts or faults another one left behind; each seals its
    // credentials under the master key of the first, since the security core
    // keeps the first one it is given.
    void SetUp() override
    {
        BeginStandIn();
        if (HasFatalFailure()) {
            return;
        }
        fw::security::Keychain_Configure({dir_.path() + "/keychain", "SEED1", "com.example.photos"});
        ASSERT_TRUE(standIn_->WriteEngineConfig(appData() + "/conf", caFile()));
        standIn_->identity.FailAlways("GetCloudInfo", 0);
        StartEngine();
    }

    void TearDown() override
    {
        StopEngine();
        VPLNet_SetConnectTo(nullptr);
        fw::security::Keychain_ResetConfig();
        EndStandIn();
    }

    // Makes and starts the test's stand-in (the first part of SetUp).
    void BeginStandIn()
    {
        standIn_ = new familysvc::IdentityStandIn();
        if (keyKept_) {
            standIn_->identity.SetMasterKey(masterKey_);
        } else {
            memcpy(masterKey_, standIn_->identity.masterKey(), sizeof(masterKey_));
            keyKept_ = true;
        }
        ASSERT_TRUE(standIn_->Start(caFile()));
        PrepareStandIn();
    }

    // What a suite adds to each test's stand-in before the engine starts.
    virtual void PrepareStandIn() {}

    void StartEngine()
    {
        ASSERT_EQ(0, CCDStart("ccd", appData().c_str(), "1000", nullptr, nullptr));
        port_ = HttpService_GetPort(LocalServers_Get());
        ASSERT_NE(0, port_);
        local_ = zaz::test::ReadFile(appData() + "/cc/iotk");
        started_ = true;
    }

    void StopEngine()
    {
        if (started_) {
            CCDShutdown();
            CCDWaitForExit();
            // The document download's dispatcher owns its engine and ends on
            // its own after the stop: until it has closed the user's
            // document database, its files still change under the test.
            DocSyncDown_WaitForDispatchers();
            started_ = false;
        }
    }

    std::string appData() const { return dir_.path() + "/app"; }
    std::string Local() const { return http_test::LocalCredentialLine(appData() + "/cc"); }

    // One request on a connection of its own.
    http_test::Answer Exchange(const std::string& request)
    {
        http_test::Client c(port_);
        EXPECT_TRUE(c.Send(request));
        return c.Next();
    }

    // curl, as the application in another process: the status and the body.
    Answer Curl(const std::string& method, const std::string& path, const std::vector<std::string>& headers,
                const std::string& body = "")
    {
        std::string bodyFile;
        if (!body.empty()) {
            bodyFile = dir_.file("curl-body");
            EXPECT_TRUE(zaz::test::WriteFile(bodyFile, body));
        }
        zaz::test::CurlAnswer c = zaz::test::Curl(method, port_, path, headers, bodyFile, dir_.file("curl-out"));
        Answer a;
        a.status = c.status;
        a.body = c.body;
        return a;
    }

    static std::string AliceBody(const std::string& appId = "0a1B")
    {
        return "{\"appId\":\"" + appId +
               "\",\"username\":\"alice\",\"password\":\"alice-password\",\"deviceName\":\"desk\","
               "\"deviceClass\":\"PC\",\"partnerId\":\"orvo\"}";
    }

    // The id the stand-in gave alice's "IoT Files" dataset (0 when none).
    static uint64_t IotDatasetId()
    {
        for (const familysvc::Dataset& d : standIn_->identity.datasets(kAlice)) {
            if (d.name == "IoT Files") {
                return d.datasetId;
            }
        }
        return 0;
    }

    // The session headers of signed-in alice, the ticket altered on request.
    static std::string Session(const std::string& ticketSuffix = "")
    {
        VsdsSessionInfo session;
        EXPECT_EQ(0, Cache_GetSessionForVsdsByUser(kAlice, session));
        return "X-vq-userId: 42\r\nX-vq-sessionHandle: " + std::to_string((int64_t)session.sessionHandle) +
               "\r\nX-vq-serviceTicket: " + familysvc::Base64(session.serviceTicket + ticketSuffix) + "\r\n";
    }

    Answer PostApps(const std::string& body)
    {
        return Exchange(http_test::Request("POST", "/self/v1/apps", Local(), body));
    }

    Answer DeleteApps(const std::string& yub)
    {
        return Exchange(
            http_test::Request("DELETE", "/self/v1/apps/0a1B", Local() + "X-yub-credential: " + yub + "\r\n"));
    }

    // The cloud storage stand-in on the test's server, made at first use and
    // kept until the server has stopped (its routes stay in the server's table).
    static familysvc::StorageServices& CloudStorage();

    std::string caFile() const { return dir_.file("ca.pem"); }

    // The test's stand-in; null between tests.
    static familysvc::IdentityStandIn* standIn_;

private:
    void EndStandIn();

    static bool keyKept_;
    static uint8_t masterKey_[16];

protected:
    zaz::test::TempDir dir_;
    uint16_t port_ = 0;
    std::string local_;
    bool started_ = false;
};
