// A network source for tests: interfaces or raw flags set by the test, and
// changes fired when the test says.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_sysconfig.h"

namespace fw::testing {

class FakeNetworkSource {
public:
    // Becomes the source of targets created while it lives.
    FakeNetworkSource();
    ~FakeNetworkSource();
    FakeNetworkSource(const FakeNetworkSource&) = delete;
    FakeNetworkSource& operator=(const FakeNetworkSource&) = delete;

    void setInterfaces(std::vector<VPLNet_Interface> interfaces);
    // Flags every target answers (none: judged from the interfaces).
    void setFlags(std::optional<uint32_t> flags);
    // The interface list cannot be read.
    void setUnreadable(bool unreadable);
    // Calls back the scheduled targets, each on its run loop (when that loop
    // runs or is drained).
    void change();

    std::shared_ptr<sysconfig::NetworkSource> source() const;

    // An up interface with an address "a.b.c.d" and a prefix length.
    static VPLNet_Interface interface(const std::string& name, const std::string& address, int prefixLength,
                                      bool mobile = false, bool wifi = false);
    // An IPv4 socket address "a.b.c.d", port 0.
    static sockaddr_in socketAddress(const std::string& address);

    class Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace fw::testing
