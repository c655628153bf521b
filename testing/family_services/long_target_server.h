// A small HTTPS server for requests whose target is longer than the
// stand-in's HTTP library takes (8 KiB for the request line): the usage
// statistics intake receives whole reports in the query of a POST. One
// connection at a time, one request per connection, answered by one handler.
#ifndef FAMILY_SERVICES_LONG_TARGET_SERVER_H
#define FAMILY_SERVICES_LONG_TARGET_SERVER_H

#include <atomic>
#include <string>
#include <thread>

#include "family_services.h"

namespace familysvc {

class LongTargetServer {
public:
    // The leaf is issued by the authority for the names of the default test
    // domain, so a client that trusts the stand-in's CA trusts this server.
    LongTargetServer(const TestCertificateAuthority& authority, Handler handler);
    ~LongTargetServer();
    LongTargetServer(const LongTargetServer&) = delete;
    LongTargetServer& operator=(const LongTargetServer&) = delete;

    // On 127.0.0.1 and a free port; false when it could not listen.
    bool Start();
    void Stop();
    int port() const { return port_; }

private:
    void serve();
    void answer(int fd);

    Certificate leaf_;
    Handler handler_;
    void* ctx_ = nullptr; // SSL_CTX
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace familysvc

#endif
