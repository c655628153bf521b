// A loopback server for the reply benchmarks, shaped as the local service
// serves a connection: one thread per connection reads its requests one
// after the other through the engine's HTTP socket stream and hands each to
// the handler under test; the connection ends when the handler fails or the
// request or answer asks for it. As in the service, a thread whose
// connection ended waits for the next one while few others wait, so a
// stream of short connections does not cost a thread each. The credential
// check and dispatcher of the service are left out: they cost a header
// look-up per request.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "HttpSocketStream.h"
#include "SocketStream.h"

namespace bench_server {

// The CPU seconds (user and system) of this process so far.
inline double OwnCpuSeconds()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6 + (double)usage.ru_stime.tv_sec +
           (double)usage.ru_stime.tv_usec / 1e6;
}

// CPU time over requests, summed over a load's turns.
struct CpuPerRequest {
    double seconds = 0;
    double requests = 0;
    void Add(double s, uint64_t n)
    {
        seconds += s;
        requests += (double)n;
    }
    double Micros() const { return requests > 0 ? seconds * 1e6 / requests : 0; }
};

class Server {
public:
    using Handler = std::function<int(HttpStream*)>;

    explicit Server(Handler handler) : handler_(std::move(handler))
    {
        // As in the engine, a client gone mid-reply is a failed send, not
        // the end of the process: a file sent by the kernel takes no flag
        // that would spare the signal.
        signal(SIGPIPE, SIG_IGN);
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in addr;
        memset(&addr, 0, sizeof(addr));
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (bind(listener_, (sockaddr*)&addr, sizeof(addr)) != 0 || listen(listener_, 128) != 0 ||
            getsockname(listener_, (sockaddr*)&addr, &len) != 0) {
            abort();
        }
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~Server()
    {
        shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        close(listener_);
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            for (int fd : open_) {
                shutdown(fd, SHUT_RDWR);
            }
            // Handed over but not taken: nobody serves them now.
            for (int fd : pending_) {
                close(fd);
            }
            pending_.clear();
            threads.swap(threads_);
        }
        handedOver_.notify_all();
        for (std::thread& t : threads) {
            t.join();
        }
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const { return port_; }

private:
    void acceptLoop()
    {
        for (;;) {
            int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) {
                return;
            }
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            reapFinished();
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                close(fd);
                return;
            }
            open_.push_back(fd);
            if (idle_ > pending_.size()) {
                pending_.push_back(fd);
                handedOver_.notify_one();
                continue;
            }
            try {
                threads_.emplace_back([this, fd] { connectionThread(fd); });
            } catch (const std::system_error&) {
                // No thread for it now: the connection is refused, the
                // server goes on.
                open_.pop_back();
                close(fd);
            }
        }
    }

    // Serves connections until none comes while enough threads wait
    // already, or the server stops.
    void connectionThread(int fd)
    {
        for (;;) {
            serve(fd);
            std::unique_lock<std::mutex> lock(mutex_);
            if (stopping_ || idle_ >= kMaxIdleThreads) {
                finished_.push_back(std::this_thread::get_id());
                return;
            }
            idle_++;
            handedOver_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            idle_--;
            if (pending_.empty()) {
                finished_.push_back(std::this_thread::get_id());
                return;
            }
            fd = pending_.front();
            pending_.pop_front();
        }
    }

    // Joins the threads whose connections ended, so a long run of short
    // connections does not keep a thread (and its stack) per connection.
    void reapFinished()
    {
        std::vector<std::thread> done;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (std::thread::id id : finished_) {
                for (size_t i = 0; i < threads_.size(); i++) {
                    if (threads_[i].get_id() == id) {
                        done.push_back(std::move(threads_[i]));
                        threads_.erase(threads_.begin() + (long)i);
                        break;
                    }
                }
            }
            finished_.clear();
        }
        for (std::thread& t : done) {
            t.join();
        }
    }

    void serve(int fd)
    {
        {
            SocketStream ss(fd);
            for (;;) {
                HttpSocketStream hs(&ss);
                if (hs.GetUri().empty()) {
                    break;
                }
                int rv = handler_(&hs);
                if (rv != 0 || hs.GetStatusCode() == 400 || hs.ReqAsksClose() || hs.RespClosesConnection()) {
                    break;
                }
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (size_t i = 0; i < open_.size(); i++) {
                if (open_[i] == fd) {
                    open_.erase(open_.begin() + (long)i);
                    break;
                }
            }
        }
        // As in the service, closed once out of the stop's reach, without
        // the lock every connection thread shares.
        close(fd);
    }

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    bool stopping_ = false;
    std::vector<int> open_;
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> finished_;
    // Connection threads kept waiting for the next connection, as many as
    // the service keeps; the connections handed to them and not yet taken.
    static constexpr size_t kMaxIdleThreads = 64;
    size_t idle_ = 0;
    std::deque<int> pending_;
    std::condition_variable handedOver_;
};

} // namespace bench_server
