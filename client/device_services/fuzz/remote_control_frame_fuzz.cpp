// Frames devices send to the remote control: any frames from any of three
// devices reach the delegate only as answers from the device a request went
// to, each request answered at most once, a cell response never longer than
// the largest message; and a response cut into cells comes back whole and
// once however its cells are ordered or repeated.
//
// The input: the first byte picks a request id; the rest is both a message
// for the round trip and a list of records, each a sender byte and a frame
// of up to 16 bytes.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_views.h"
#include "fake_client_facade_view.h"
#include "yub_remote_control.h"
#include "zaz_fuzz.h"

namespace {

constexpr uint64_t kDevice = 2;

// Admits requests without sending them.
class Control : public YUBRemoteControl {
public:
    int request(uint64_t device)
    {
        std::shared_ptr<YUBRCTask> task;
        return admit(device, fw::Data(), kMaxMessage, 0, nullptr, &task);
    }
};

class Recorder final : public YUBRemoteControlDelegate {
public:
    void didSend(YUBRemoteControl&, int, const fw::ErrorPtr&) override {}
    void didReceive(YUBRemoteControl&, const fw::Data& response, int requestId) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        answers.emplace_back(requestId, response.bytes());
    }
    void didCancel(YUBRemoteControl&, int) override {}
    void didReceiveError(YUBRemoteControl&, const fw::ErrorPtr&, int) override {}
    std::vector<std::pair<int, std::string>> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(answers);
    }
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> answers;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::shared_ptr<Recorder> recorder = [] {
        ZazFuzz_SilenceLog();
        auto facade = std::make_shared<FakeClientFacadeView>();
        facade->setStarted(true);
        facade->setLoggedIn(true);
        ClientViews::installForTesting(nullptr, facade);
        return std::make_shared<Recorder>();
    }();
    if (size == 0) {
        return 0;
    }
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

    {
        // Requests 0..3 go to the device, 4 to another one.
        auto control = std::make_shared<Control>();
        control->setDelegate(recorder);
        std::map<int, uint64_t> destination;
        for (int i = 0; i < 5; ++i) {
            const uint64_t device = i < 4 ? kDevice : kDevice + 1;
            destination[control->request(device)] = device;
        }
        std::map<int, uint64_t> senders;
        for (size_t at = 0; at < input.size(); at += 17) {
            const uint64_t sender = kDevice + static_cast<uint8_t>(input[at]) % 3;
            const std::string frame = input.substr(at + 1, 16);
            const size_t before = recorder->answers.size();
            control->didReceiveFromDeviceId(*control->messagingApi(), sender, YUBMessagingApi::kUniDirMessage,
                                            std::nullopt, fw::Data(frame));
            if (recorder->answers.size() > before) {
                senders[recorder->answers.back().first] = sender;
            }
        }
        std::map<int, int> answered;
        for (const auto& [id, response] : recorder->take()) {
            ZazFuzz_Require(destination.count(id) == 1 && senders[id] == destination[id]);
            ZazFuzz_Require(++answered[id] == 1);
            ZazFuzz_Require(response.size() <= YUBRemoteControl::kMaxMessage);
        }
    }

    {
        // The input as a response, its cells backwards with the last one
        // repeated first, then a foreign copy of each.
        auto control = std::make_shared<Control>();
        control->setDelegate(recorder);
        const int id = control->request(kDevice);
        const std::string message = input.substr(0, YUBRemoteControl::kMaxMessage);
        const std::vector<fw::Data> cells =
            YUBRemoteControl::getPhase2Data(fw::Data(message), YUBRemoteControl::kResponseType, id);
        std::vector<fw::Data> order(cells.rbegin(), cells.rend());
        if (!cells.empty()) {
            order.insert(order.begin(), cells.back());
        }
        for (const fw::Data& cell : order) {
            control->didReceiveFromDeviceId(*control->messagingApi(), kDevice + 1, YUBMessagingApi::kUniDirMessage,
                                            std::nullopt, cell);
            control->didReceiveFromDeviceId(*control->messagingApi(), kDevice, YUBMessagingApi::kUniDirMessage,
                                            std::nullopt, cell);
        }
        const auto answers = recorder->take();
        if (cells.empty()) {
            ZazFuzz_Require(answers.empty());
        } else {
            ZazFuzz_Require(answers.size() == 1 && answers[0].first == id && answers[0].second == message);
        }
    }
    return 0;
}
