// Every test program refuses to look a host name up through the machine's
// resolver (resolver_guard.cpp): a look-up of a well-formed name fails at
// once and fails the running test. A test whose host is meant to have no
// address names it here.
#pragma once

#include <string>
#include <vector>

namespace zaz::test {

// While the object lives, look-ups of these names fail at once without
// failing the test: hosts that are out of reach in the case.
class UnknownHosts {
public:
    explicit UnknownHosts(std::vector<std::string> names);
    ~UnknownHosts();
    UnknownHosts(const UnknownHosts&) = delete;
    UnknownHosts& operator=(const UnknownHosts&) = delete;

private:
    std::vector<std::string> names_;
};

} // namespace zaz::test
