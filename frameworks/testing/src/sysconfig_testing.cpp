/*
 * Stands in for the system's view of the network, so a test decides which interfaces and
 * reachability flags are seen. The setters only store values under a mutex; listeners hear of them
 * when change() is called, so several settings can be made to appear as one change. The fake is
 * the process-wide current source from its construction to its destruction.
 */
#include <arpa/inet.h>

#include <mutex>

#include "fw_sysconfig_testing.h"

namespace fw::testing {

class FakeNetworkSource::Impl : public sysconfig::NetworkSource {
public:
    std::optional<std::vector<VPLNet_Interface>> interfaces() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (unreadable) {
            return std::nullopt;
        }
        return list;
    }
    std::optional<uint32_t> rawFlags() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return flags;
    }
    // Called without the mutex, so a listener may read the interfaces or flags straight back
    // without a deadlock.
    void fire() { notifyListeners(); }

    std::mutex mutex;
    std::vector<VPLNet_Interface> list;
    std::optional<uint32_t> flags;
    bool unreadable = false;
};

FakeNetworkSource::FakeNetworkSource() : impl_(std::make_shared<Impl>())
{
    sysconfig::NetworkSource::setCurrentForTesting(impl_);
}

FakeNetworkSource::~FakeNetworkSource()
{
    // Others who hold the pointer from source() keep the implementation alive past this point.
    sysconfig::NetworkSource::setCurrentForTesting(nullptr);
}

void FakeNetworkSource::setInterfaces(std::vector<VPLNet_Interface> interfaces)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->list = std::move(interfaces);
}

void FakeNetworkSource::setFlags(std::optional<uint32_t> flags)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->flags = flags;
}

// Makes the interface list answer nullopt, which differs from an empty list; the flags are still
// readable.
void FakeNetworkSource::setUnreadable(bool unreadable)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->unreadable = unreadable;
}

void FakeNetworkSource::change()
{
    impl_->fire();
}

std::shared_ptr<sysconfig::NetworkSource> FakeNetworkSource::source() const
{
    return impl_;
}

VPLNet_Interface FakeNetworkSource::interface(const std::string& name, const std::string& address, int prefixLength,
                                              bool mobile, bool wifi)
{
    VPLNet_Interface i;
    i.name = name;
    i.up = true;
    i.loopback = name == "lo";
    in_addr a{};
    inet_pton(AF_INET, address.c_str(), &a);
    i.address = a.s_addr;
    // The mask is built in host order and swapped to network order like the address. A prefix of
    // 24 gives ~(2^8 - 1) = 0xffffff00, or 255.255.255.0. Both ends are handled apart, as a prefix
    // of 0 would shift by the full 32 bits, which is undefined.
    i.netmask = prefixLength <= 0 ? 0 : htonl(prefixLength >= 32 ? 0xffffffffu : ~((1u << (32 - prefixLength)) - 1));
    i.mobile = mobile;
    i.wifi = wifi;
    i.wireless = wifi;
    return i;
}

sockaddr_in FakeNetworkSource::socketAddress(const std::string& address)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
}

} // namespace fw::testing
