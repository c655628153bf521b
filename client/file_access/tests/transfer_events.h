// A transfer delegate for tests: every event as "<id> start|progress|finish
// <number>", in the order they came.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "family_services.h"
#include "yub_async_operation.h"
#include "yub_cloud_file_access.h"

class TransferEvents final : public YUBRemoteFileAccessTransferDelegate, public YUBCloudFileAccessTransferDelegate {
public:
    // Progress events depend on how the body was cut: left out unless asked.
    explicit TransferEvents(bool withProgress = true) : withProgress_(withProgress) {}

    void didStartWithRequestId(YUBRemoteFileAccess*, const std::string& id, uint64_t total) override
    {
        add(id + " start " + std::to_string(total));
    }
    void didProgressWithRequestId(YUBRemoteFileAccess*, const std::string& id, uint64_t done) override
    {
        if (withProgress_) {
            add(id + " progress " + std::to_string(done));
        }
    }
    void didFinishWithRequestId(YUBRemoteFileAccess*, const std::string& id, int32_t result) override
    {
        add(id + " finish " + std::to_string(result));
    }
    void didStartWithRequestId(YUBCloudFileAccess*, const std::string& id, uint64_t total) override
    {
        add(id + " start " + std::to_string(total));
    }
    void didProgressWithRequestId(YUBCloudFileAccess*, const std::string& id, uint64_t done) override
    {
        if (withProgress_) {
            add(id + " progress " + std::to_string(done));
        }
    }
    void didFinishWithRequestId(YUBCloudFileAccess* sender, const std::string& id, int32_t result) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cloudSender_ = sender;
        }
        add(id + " finish " + std::to_string(result));
    }
    // The sender of the last cloud finish event.
    YUBCloudFileAccess* cloudSender() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return cloudSender_;
    }
    // True once a finish event came for the id.
    bool finished(const std::string& id) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& event : events_) {
            if (event.starts_with(id + " finish ")) {
                return true;
            }
        }
        return false;
    }
    std::vector<std::string> all() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    void add(std::string event)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
    }
    const bool withProgress_;
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    YUBCloudFileAccess* cloudSender_ = nullptr;
};

// Waits (up to a generous limit) until the condition holds.
inline bool waitForTransfers(const std::function<bool()>& condition)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A scripted answer of the local-service stand-in.
inline familysvc::Reply cannedReply(int status, std::string body,
                                    std::string contentType = "application/octet-stream")
{
    familysvc::Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.contentType = std::move(contentType);
    return reply;
}
