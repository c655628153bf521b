// A loopback HTTP server that stands in for an IoT notification server in
// tests: it records every POST and answers with a fixed status.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "iot_notifier.h"

namespace iot_test {

// Waits for events of other threads; the bound only keeps a broken build from
// hanging, it is not what the tests check.
inline const auto kEventBound = std::chrono::seconds(60);

struct Post {
    std::string server;
    std::string path;
    std::string body;
};

// Every POST any test server received, in the order they arrived.
class PostLog {
public:
    void add(const Post& post)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        posts_.push_back(post);
        cond_.notify_all();
    }
    // The first n posts once there are n.
    std::vector<Post> waitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        EXPECT_TRUE(cond_.wait_for(lock, kEventBound, [&] { return posts_.size() >= n; })) << posts_.size();
        return posts_;
    }
    std::vector<Post> now()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return posts_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<Post> posts_;
};

// A loopback HTTP server that records each POST and answers with a status.
class AnsweringServer {
public:
    AnsweringServer(const std::string& name, int status, PostLog& log)
    {
        server_.Post(".*", [name, status, &log](const httplib::Request& req, httplib::Response& res) {
            log.add({name, req.path, req.body});
            res.status = status;
        });
        // Bound and listening from here on: connections wait for the accept loop.
        port_ = static_cast<uint16_t>(server_.bind_to_any_port("127.0.0.1"));
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // A stop before the accept loop runs would be lost and the loop
        // would never end.
        while (!server_.is_running()) {
            std::this_thread::yield();
        }
    }
    ~AnsweringServer()
    {
        server_.stop();
        thread_.join();
    }
    IotNotifier::Recipient recipient() const { return {"127.0.0.1", port_}; }

private:
    httplib::Server server_;
    uint16_t port_ = 0;
    std::thread thread_;
};

} // namespace iot_test
