// Every test program refuses to look a host name up through the machine's
// resolver: a test sends each host it names to a stand-in on the loopback (the
// host mapping, or an address), and a host it did not send there fails at once
// and fails the running test, instead of sending a query off the machine.
#include "resolver_guard.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <strings.h>

#include <algorithm>
#include <mutex>

#include "vpl_connect_to.h"

namespace {

// Never destroyed: a thread a test left running may look a name up while the
// program ends.
struct Unknown {
    std::mutex mutex;
    std::vector<std::string> names; // several objects may name one host
};
Unknown& unknown()
{
    static Unknown* u = new Unknown;
    return *u;
}

bool isAddressOrLocalhost(const std::string& host)
{
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    unsigned char address[16];
    return inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1 ||
           strcasecmp(name.c_str(), "localhost") == 0;
}

// Letters, digits and hyphens in dot-separated labels: the only names the
// resolver would send a query for.
bool isHostName(const std::string& name)
{
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.find("..") != std::string::npos) {
        return false;
    }
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return isalnum((unsigned char)c) || c == '-' || c == '.'; });
}

bool isUnknown(const std::string& name)
{
    Unknown& u = unknown();
    std::lock_guard<std::mutex> lock(u.mutex);
    return std::any_of(u.names.begin(), u.names.end(),
                       [&](const std::string& n) { return strcasecmp(n.c_str(), name.c_str()) == 0; });
}

bool mayLookUp(const char* host)
{
    const std::string name = host;
    if (isAddressOrLocalhost(name)) {
        return true;
    }
    // A malformed name fails as the resolver would fail it, without a query.
    if (!isHostName(name) || isUnknown(name)) {
        return false;
    }
    fprintf(stderr, "resolver guard: refused to look up \"%s\": send it to a stand-in on the loopback\n", host);
    ADD_FAILURE() << "a look-up of \"" << name << "\" through the machine's resolver";
    return false;
}

} // namespace

namespace zaz::test {

UnknownHosts::UnknownHosts(std::vector<std::string> names) : names_(std::move(names))
{
    Unknown& u = unknown();
    std::lock_guard<std::mutex> lock(u.mutex);
    u.names.insert(u.names.end(), names_.begin(), names_.end());
}

UnknownHosts::~UnknownHosts()
{
    Unknown& u = unknown();
    std::lock_guard<std::mutex> lock(u.mutex);
    for (const std::string& name : names_) {
        u.names.erase(std::find(u.names.begin(), u.names.end(), name));
    }
}

} // namespace zaz::test

// Named at link time by every test program (see zaz_test), so the guard is
// in force before any case runs.
extern "C" const int zazTestResolverGuard = (VPLNet_SetLookupCheck(mayLookUp), 1);
