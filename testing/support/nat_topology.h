// Two devices behind their own source-NAT routers and a public network
// between them, made of network namespaces for one test (root, iproute2 and
// nftables needed):
//
//   device A 10.201.1.2 - router A (10.201.1.1 | 10.201.0.2)
//                       - public 10.201.0.1 / 10.201.9.1
//   device B 10.201.2.2 - router B (10.201.2.1 | 10.201.9.2)
//
// Each router translates what leaves by its outside port ("wan") and drops
// unsolicited connections arriving there, as a home gateway does. Every
// address is one the topology assigns inside its own namespaces, so runs of
// other tests beside it never meet it. The namespaces carry the base name,
// the process id and the role; the object removes its own when it goes, and
// those a killed run of the same base left behind when it is made.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zaz::test {

class NatTopology {
public:
    // The roles, as passed to Name, In, Run and Enter.
    static constexpr const char* kDeviceA = "a";
    static constexpr const char* kRouterA = "ra";
    static constexpr const char* kPublic = "w";
    static constexpr const char* kRouterB = "rb";
    static constexpr const char* kDeviceB = "b";

    static constexpr const char* kDeviceAAddress = "10.201.1.2";
    static constexpr const char* kDeviceBAddress = "10.201.2.2";
    // The public namespace as seen from A's side (B reaches it too).
    static constexpr const char* kPublicAddress = "10.201.0.1";
    static constexpr const char* kPublicAddressB = "10.201.9.1";
    // The routers' outside addresses: what the public side sees of A and B.
    static constexpr const char* kRouterAOutside = "10.201.0.2";
    static constexpr const char* kRouterBOutside = "10.201.9.2";

    // Empty when namespaces can be made here, else why not (for a skip).
    static std::string Missing();

    // masquerade: the routers' translation ("masquerade" keeps a port where
    // it can, "masquerade fully-random" picks a new one per connection).
    // base: a short name (at most 7 characters) naming this test's
    // namespaces.
    NatTopology(const std::string& base, const std::string& masquerade);
    ~NatTopology();
    NatTopology(const NatTopology&) = delete;
    NatTopology& operator=(const NatTopology&) = delete;

    bool Ready() const { return ready_; }
    // The namespace's name for a role, as `ip netns` knows it.
    std::string Name(const std::string& role) const { return prefix_ + role; }
    // The topology's prefix (base and process id): a child process that
    // runs inside it finds the namespaces by it.
    const std::string& Prefix() const { return prefix_; }

    // Runs fn on a thread inside the role's namespace (the threads it starts
    // and the sockets they make stay there).
    std::thread In(const std::string& role, std::function<void()> fn) const;
    // The same, waiting for it; false when the namespace could not be
    // entered (fn did not run).
    bool Run(const std::string& role, const std::function<void()>& fn) const;
    // The command line prefix that starts a program inside the role's
    // namespace.
    std::vector<std::string> Launcher(const std::string& role) const;

    // Moves the calling thread into prefix + role; false on failure.
    static bool Enter(const std::string& prefix, const std::string& role);

    // The namespaces of a topology that another process made (its
    // Prefix()): nothing is made or removed.
    static std::unique_ptr<NatTopology> Borrow(const std::string& prefix)
    {
        return std::unique_ptr<NatTopology>(new NatTopology(prefix));
    }

private:
    explicit NatTopology(std::string prefix) : prefix_(std::move(prefix)), owned_(false), ready_(true) {}

    std::string prefix_;
    bool owned_ = true;
    bool ready_ = false;
};

} // namespace zaz::test
