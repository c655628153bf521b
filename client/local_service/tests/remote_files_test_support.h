// What the remote-file tests share: a commander over the local-service
// stand-in with a linked PC whose dataset id needs all 64 bits.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fw_json.h"
#include "local_service_test_support.h"
#include "vq_media_records.h"
#include "vq_records.h"

namespace remote_files_test_support {

inline constexpr uint64_t kDataset = 18446744073709551557ull;
inline constexpr const char* kDatasetText = "18446744073709551557";

class RemoteTest : public local_service_test::LocalServiceTest {
protected:
    void SetUp() override
    {
        LocalServiceTest::SetUp();
        auto account = std::make_shared<VQCCDAccount>();
        account->setUserId(42);
        view_.setUserAccount(account);
        view_.setLocalDevice(device(9, std::nullopt));
        view_.setMediaServer(device(31, 5));
        view_.setRemoteDevices({pc_});
    }
    static std::shared_ptr<VQDevice> device(uint64_t id, std::optional<uint64_t> dataset)
    {
        auto d = std::make_shared<VQDevice>();
        d->setDeviceId(id);
        d->setRfDatasetId(dataset);
        return d;
    }
    // The requests that `call` made, in order.
    std::vector<familysvc::Request> sentBy(const std::function<void()>& call) const
    {
        const size_t before = service_.requests().size();
        call();
        std::vector<familysvc::Request> all = service_.requests();
        return std::vector<familysvc::Request>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    }
    // Makes the next sends find no service listening.
    void loseAnswers()
    {
        commander_->iotPort();
        commander_->setIotPort(std::string("1"));
    }
    static std::string prefix(const char* route) { return std::string(route) + kDatasetText; }

    std::shared_ptr<VQDevice> pc_ = device(12, kDataset);
};

inline familysvc::Reply json(int status, std::string body)
{
    return local_service_test::reply(status, std::move(body));
}

} // namespace remote_files_test_support
