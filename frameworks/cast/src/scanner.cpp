// The scanner: receivers come only from the setting or a test's list, and
// only loopback ones; each is probed at once and then on the platform clock.
#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>

#include "fw_cast.h"
#include "fw_dispatch.h"
#include "fw_log.h"
#include "transport.h"

namespace fw::cast {
namespace {

// Finds receivers by asking each listed loopback address for its description, and tells listeners
// when one appears or goes away. startScan turns the list into slots_, probes at once and leaves a
// repeating timer to probe again. probeAll does the network part on a worker and posts the answers
// to the main queue, where answer updates the slots and calls the listeners. Answers name their
// slot by index, so generation_ goes with them: starting or stopping a scan changes it, and late
// answers are then dropped.
constexpr size_t kMaxReceivers = 64;
constexpr size_t kMaxInfoText = 256;
constexpr double kProbeTimeout = 5.0;

// A result of nullopt counts as offline for answer. The id must not be empty, while the name and
// model need only be present, valid UTF-8 and within the cap.
std::optional<Device> readInfo(const ReceiverAddress& address, const detail::Reply& reply)
{
    if (reply.error || reply.status != 200) {
        return std::nullopt;
    }
    std::optional<Value> value = wire::parseBody(reply.body);
    if (!value || value->asDictionary() == nullptr) {
        return std::nullopt;
    }
    auto text = [&](const char* key) -> std::optional<std::string> {
        const Value* v = value->find(key);
        const std::string* s = v != nullptr ? v->stringPtr() : nullptr;
        if (s == nullptr || s->size() > kMaxInfoText || !isValidUtf8(*s)) {
            return std::nullopt;
        }
        return *s;
    };
    std::optional<std::string> id = text("deviceId");
    std::optional<std::string> name = text("friendlyName");
    std::optional<std::string> model = text("model");
    if (!id || id->empty() || !name || !model) {
        SystemLog("cast: the receiver at %s:%u gave no usable description", address.host.c_str(),
                  unsigned(address.port));
        return std::nullopt;
    }
    return Device(*id, *name, address.host, address.port, *model, Device::Kind::castReceiver);
}

} // namespace

ErrorPtr makeError(ErrorCode code, std::string description)
{
    return Error::make(kCastErrorDomain, code, std::move(description));
}

bool isLoopbackAddress(const std::string& host)
{
    in_addr addr{};
    if (host.empty() || inet_pton(AF_INET, host.c_str(), &addr) != 1) {
        return false;
    }
    return (ntohl(addr.s_addr) >> 24) == 127;
}

// Splits on commas and trims blanks. A bad entry is logged and skipped and the others are kept, in
// their order.
std::vector<ReceiverAddress> parseReceiverList(const std::string& text)
{
    std::vector<ReceiverAddress> out;
    size_t start = 0;
    // The last entry sets start to size + 1, which ends the loop. For "a,b" start goes 0, 2, 4.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string entry = text.substr(start, end - start);
        start = end + 1;
        entry.erase(0, entry.find_first_not_of(" \t"));
        // For an entry of blanks the line above has already removed everything; npos + 1 then
        // wraps to 0, and erasing from 0 of an empty string is allowed.
        entry.erase(entry.find_last_not_of(" \t") + 1);
        if (entry.empty()) {
            continue;
        }
        const size_t colon = entry.rfind(':');
        const std::string host = colon == std::string::npos ? entry : entry.substr(0, colon);
        const std::string port = colon == std::string::npos ? "" : entry.substr(colon + 1);
        // The order of the tests matters: std::stoul throws on text without digits or on a number
        // too large, so it runs only on one to five digits. 70000 gets that far and fails the
        // upper bound.
        const bool portOk = !port.empty() && port.size() <= 5 &&
                            std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                            std::stoul(port) > 0 && std::stoul(port) <= 65535;
        if (!isLoopbackAddress(host) || !portOk) {
            // Receivers are only ever reached on this machine: no LAN path
            // to the user's files.
            SystemLog("cast: the receiver entry \"%s\" is refused: only 127.0.0.0/8 host:port entries are used",
                      entry.size() <= 64 ? entry.c_str() : "(too long)");
            continue;
        }
        // Tested after the address check, so refused entries do not count towards the cap.
        if (out.size() == kMaxReceivers) {
            SystemLog("cast: receivers past the first %zu are left out", kMaxReceivers);
            break;
        }
        out.push_back({host, uint16_t(std::stoul(port))});
    }
    return out;
}

std::shared_ptr<DeviceScanner> DeviceScanner::create()
{
    return std::make_shared<DeviceScanner>(Made{});
}

DeviceScanner::~DeviceScanner()
{
    if (timer_) {
        timer_->invalidate();
    }
}

// Removing first means a listener added twice is called once, at its newer place in the order.
void DeviceScanner::addListener(const std::shared_ptr<DeviceScannerListener>& listener)
{
    removeListener(listener);
    listeners_.push_back(listener);
}

void DeviceScanner::removeListener(const std::shared_ptr<DeviceScannerListener>& listener)
{
    std::erase_if(listeners_, [&](const std::weak_ptr<DeviceScannerListener>& w) {
        auto l = w.lock();
        return !l || l == listener;
    });
}

// Returns strong references in a list of its own, so a callback may add or remove listeners
// without upsetting the loop that called it.
std::vector<std::shared_ptr<DeviceScannerListener>> DeviceScanner::liveListeners()
{
    std::vector<std::shared_ptr<DeviceScannerListener>> out;
    for (const auto& w : listeners_) {
        if (auto l = w.lock()) {
            out.push_back(std::move(l));
        }
    }
    return out;
}

// Read by the next startScan; a running scan keeps its slots. An empty list still counts as set
// and keeps the environment setting from being read.
void DeviceScanner::setReceiversForTesting(std::vector<ReceiverAddress> receivers)
{
    std::erase_if(receivers, [](const ReceiverAddress& r) {
        if (isLoopbackAddress(r.host)) {
            return false;
        }
        SystemLog("cast: the receiver %s is refused: not a loopback address",
                  r.host.size() <= 64 ? r.host.c_str() : "(too long)");
        return true;
    });
    testReceivers_ = std::move(receivers);
}

// Does nothing while a scan runs. A new scan forgets the devices of the last one without an
// offline report, so they come online again.
void DeviceScanner::startScan()
{
    if (timer_) {
        return;
    }
    std::vector<ReceiverAddress> receivers;
    if (testReceivers_) {
        receivers = *testReceivers_;
    } else if (const char* setting = std::getenv(kReceiversSetting)) {
        receivers = parseReceiverList(setting);
    }
    ++generation_;
    slots_.clear();
    for (ReceiverAddress& r : receivers) {
        slots_.push_back(Slot{std::move(r), std::nullopt, false});
    }
    // The timer holds only a weak pointer, so it does not keep the scanner alive and the
    // destructor can end it.
    std::weak_ptr<DeviceScanner> weak = weak_from_this();
    timer_ = Timer::scheduled(kProbeInterval, true, [weak](Timer&) {
        if (auto self = weak.lock()) {
            self->probeAll();
        }
    });
    probeAll();
}

// The slots stay, so devices() goes on giving the last known receivers until the next start.
void DeviceScanner::stopScan()
{
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
    ++generation_;
}

std::vector<Device> DeviceScanner::devices() const
{
    std::vector<Device> out;
    for (const Slot& s : slots_) {
        if (s.device) {
            out.push_back(*s.device);
        }
    }
    return out;
}

void DeviceScanner::probeAll()
{
    // One worker probes the receivers in configuration order and hands the
    // answers back together, so reports come in that order.
    std::vector<std::pair<size_t, ReceiverAddress>> due;
    for (size_t i = 0; i < slots_.size(); ++i) {
        // A slot whose probe is still out is passed over, so a slow receiver does not gather a
        // queue of probes. The whole batch shares one worker and is reported together, so that
        // receiver also delays the answers of the others.
        if (!slots_[i].probing) {
            slots_[i].probing = true;
            due.emplace_back(i, slots_[i].address);
        }
    }
    if (due.empty()) {
        return;
    }
    const uint64_t generation = generation_;
    std::weak_ptr<DeviceScanner> weak = weak_from_this();
    detail::runCounted(dispatch::globalQueue(), [weak, generation, due] {
        auto answers = std::make_shared<std::vector<std::pair<size_t, std::optional<Device>>>>();
        for (const auto& [index, address] : due) {
            detail::Reply reply = detail::send(address.host, address.port, "GET", wire::kInfo, "", "", kProbeTimeout);
            answers->emplace_back(index, readInfo(address, reply));
        }
        dispatch::mainQueue().async([weak, generation, answers] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            for (auto& [index, device] : *answers) {
                self->answer(index, generation, std::move(device));
            }
        });
    });
}

// Reports changes only: a first answer is online, a lost one is offline, and a repeated answer
// just refreshes the stored device.
void DeviceScanner::answer(size_t index, uint64_t generation, std::optional<Device> device)
{
    if (generation != generation_ || index >= slots_.size()) {
        return;
    }
    Slot& slot = slots_[index];
    slot.probing = false;
    if (device && !slot.device) {
        slot.device = device;
        for (const auto& l : liveListeners()) {
            l->deviceDidComeOnline(*device);
        }
    } else if (device) {
        slot.device = device;
    } else if (slot.device) {
        // Copied because the slot is emptied before the listeners run; devices() called from a
        // callback no longer lists it.
        const Device gone = *slot.device;
        slot.device.reset();
        for (const auto& l : liveListeners()) {
            l->deviceDidGoOffline(gone);
        }
    }
}

} // namespace fw::cast
