// A scripted mDNS service for tests: the test announces and withdraws
// instances, decides whether resolves are answered, and can make the service
// look absent or its connection break. No daemon and no network involved.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vpl_mdns_backend.h"

namespace vplmdns {

class FakeBackend : public Backend {
public:
    struct Service {
        std::string name;
        std::string type; // such as "_orvo._tcp"
        uint32_t interfaceIndex = 1;
        std::string host; // such as "device.local."
        uint16_t port = 0;
        std::string txt;
        std::string ipv4; // dotted; empty: address queries get no answer
    };

    FakeBackend();
    ~FakeBackend() override;

    // New requests fail with kErrServiceNotRunning while the service is down.
    void setRunning(bool running);
    // Reports the instance to every browse of its type and answers resolves
    // and address queries for it from now on.
    void announce(const Service& service);
    // Reports the instance removed.
    void withdraw(const std::string& name, const std::string& type, uint32_t interfaceIndex);
    // The instance is gone without a word: only a reconfirmation of its
    // record finds that out and reports it removed.
    void vanish(const std::string& name, const std::string& type, uint32_t interfaceIndex);
    // While held, resolves get no answer; releasing answers the waiting ones.
    void holdResolves(bool hold);
    // Whether record queries get an answer (they do by default).
    void answerRecordQueries(bool answer);
    // Every open request's next result is a broken connection.
    void breakConnection();
    // Whether the service can verify a record (it can by default). One that
    // cannot, as Avahi, refuses reconfirmations, and a resolve of a vanished
    // instance fails once its question goes unanswered.
    void setReconfirms(bool reconfirms);

    int openRequests() const;
    int openResolves() const;
    int maxOpenResolves() const;
    std::vector<std::string> reconfirmed() const;
    // Waits until at least n resolves are open at once (false after timeoutMs).
    bool waitForOpenResolves(int n, int timeoutMs);

    int browse(std::unique_ptr<Request>* out, uint32_t interfaceIndex, const std::string& type,
               const std::string& domain, std::function<void(const BrowseResult&)> handler) override;
    int resolve(std::unique_ptr<Request>* out, uint32_t interfaceIndex, const std::string& name,
                const std::string& type, const std::string& domain,
                std::function<void(const ResolveResult&)> handler) override;
    int getAddrInfo(std::unique_ptr<Request>* out, uint32_t interfaceIndex, uint32_t protocol, const std::string& host,
                    std::function<void(const AddressResult&)> handler) override;
    int queryRecord(std::unique_ptr<Request>* out, uint32_t interfaceIndex, const std::string& fullName,
                    uint16_t rrtype, uint16_t rrclass, std::function<void(const RecordResult&)> handler) override;
    int reconfirmRecord(uint32_t interfaceIndex, const std::string& fullName, uint16_t rrtype, uint16_t rrclass,
                        const std::string& rdata) override;
    bool reconfirms() const override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace vplmdns
