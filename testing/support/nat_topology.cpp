#include "nat_topology.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "test_support.h"

namespace zaz::test {
// Named, so that batch compilation keeps these apart from other files' helpers.
namespace nat_topology_impl {

const char* const kRoles[] = {NatTopology::kDeviceA, NatTopology::kRouterA, NatTopology::kPublic,
                              NatTopology::kRouterB, NatTopology::kDeviceB};

bool Shell(const std::string& command)
{
    return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Removes the namespaces of base whose process is gone.
void RemoveStale(const std::string& base)
{
    std::istringstream lines(CommandOutput("ip netns list 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        const std::string name = line.substr(0, line.find(' '));
        if (name.compare(0, base.size(), base) != 0 || name.size() <= base.size()) {
            continue;
        }
        char* end = nullptr;
        const long pid = strtol(name.c_str() + base.size(), &end, 10);
        if (end == name.c_str() + base.size() || pid <= 0) {
            continue;
        }
        if (kill((pid_t)pid, 0) != 0 && errno == ESRCH) {
            Shell("ip netns del " + name);
        }
    }
}

} // namespace nat_topology_impl

std::string NatTopology::Missing()
{
    if (geteuid() != 0) {
        return "network namespaces need root";
    }
    if (!nat_topology_impl::Shell("command -v ip") || !nat_topology_impl::Shell("command -v nft")) {
        return "iproute2 or nftables is not installed (scripts/bootstrap)";
    }
    return "";
}

NatTopology::NatTopology(const std::string& base, const std::string& masquerade)
    : prefix_(base + std::to_string(getpid()))
{
    nat_topology_impl::RemoveStale(base);
    const std::string& p = prefix_;
    std::string s = "set -e\n";
    for (const char* n : nat_topology_impl::kRoles) {
        s += "ip netns add " + p + n + "\nip -n " + p + n + " link set lo up\n";
    }
    // veth pairs: device-router, router-public (both sides).
    auto pair = [&](const std::string& x, const std::string& xName, const std::string& y, const std::string& yName) {
        s += "ip link add " + xName + " netns " + p + x + " type veth peer name " + yName + " netns " + p + y + "\n";
    };
    pair(kDeviceA, "eth0", kRouterA, "lan");
    pair(kRouterA, "wan", kPublic, "wa");
    pair(kRouterB, "wan", kPublic, "wb");
    pair(kDeviceB, "eth0", kRouterB, "lan");
    auto addr = [&](const std::string& n, const std::string& dev, const std::string& cidr) {
        s += "ip -n " + p + n + " addr add " + cidr + " dev " + dev + "\nip -n " + p + n + " link set " + dev + " up\n";
    };
    addr(kDeviceA, "eth0", std::string(kDeviceAAddress) + "/24");
    addr(kRouterA, "lan", "10.201.1.1/24");
    addr(kRouterA, "wan", std::string(kRouterAOutside) + "/24");
    addr(kPublic, "wa", std::string(kPublicAddress) + "/24");
    addr(kPublic, "wb", std::string(kPublicAddressB) + "/24");
    addr(kRouterB, "wan", std::string(kRouterBOutside) + "/24");
    addr(kRouterB, "lan", "10.201.2.1/24");
    addr(kDeviceB, "eth0", std::string(kDeviceBAddress) + "/24");
    s += "ip -n " + p + kDeviceA + " route add default via 10.201.1.1\n";
    s += "ip -n " + p + kRouterA + " route add default via " + kPublicAddress + "\n";
    s += "ip -n " + p + kRouterB + " route add default via " + kPublicAddressB + "\n";
    s += "ip -n " + p + kDeviceB + " route add default via 10.201.2.1\n";
    for (const char* n : {kRouterA, kPublic, kRouterB}) {
        s += "ip netns exec " + p + n + " sysctl -qw net.ipv4.ip_forward=1\n";
    }
    const std::string rules = "table ip nat {\n chain post {\n  type nat hook postrouting priority 100;\n"
                              "  oifname \"wan\" " +
                              masquerade +
                              "\n }\n}\ntable ip filter {\n chain in {\n"
                              "  type filter hook input priority 0;\n  iifname \"wan\" ct state new drop\n }\n}\n";
    for (const char* n : {kRouterA, kRouterB}) {
        s += "ip netns exec " + p + n + " nft -f - <<'EOF'\n" + rules + "EOF\n";
    }
    ready_ = nat_topology_impl::Shell("sh -c " + nat_topology_impl::Quoted(s));
}

NatTopology::~NatTopology()
{
    if (!owned_) {
        return;
    }
    for (const char* n : nat_topology_impl::kRoles) {
        nat_topology_impl::Shell("ip netns del " + prefix_ + n);
    }
}

bool NatTopology::Enter(const std::string& prefix, const std::string& role)
{
    const std::string path = "/run/netns/" + prefix + role;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool entered = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return entered;
}

std::thread NatTopology::In(const std::string& role, std::function<void()> fn) const
{
    return std::thread([prefix = prefix_, role, fn] {
        if (!Enter(prefix, role)) {
            // Only a broken machine gets here: the namespace was just made.
            fprintf(stderr, "cannot enter network namespace %s%s\n", prefix.c_str(), role.c_str());
            abort();
        }
        fn();
    });
}

bool NatTopology::Run(const std::string& role, const std::function<void()>& fn) const
{
    bool entered = false;
    std::thread t([&] {
        entered = Enter(prefix_, role);
        if (entered) {
            fn();
        }
    });
    t.join();
    return entered;
}

std::vector<std::string> NatTopology::Launcher(const std::string& role) const
{
    return {"ip", "netns", "exec", Name(role)};
}

} // namespace zaz::test
