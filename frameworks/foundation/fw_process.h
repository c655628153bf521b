// The process: its resident memory, the exceptions the application raises
// for broken invariants, and the one hook that records an uncaught
// exception before the process ends.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fw_value.h"

namespace fw {

class ProcessInfo {
public:
    // Resident set size: the second field of /proc/self/statm times the page
    // size. None when it cannot be read; `errorText` (when given) then says
    // why.
    static std::optional<uint64_t> residentMemoryBytes(std::string* errorText = nullptr);
};

// A named exception with a reason and user info (an "internal
// inconsistency", for example).
class Exception : public std::runtime_error {
public:
    Exception(std::string name, std::string reason, Dictionary userInfo = {});
    const std::string& name() const { return name_; }
    const std::string& reason() const { return reason_; }
    const Dictionary& userInfo() const { return userInfo_; }

private:
    std::string name_;
    std::string reason_;
    Dictionary userInfo_;
};

struct UncaughtException {
    std::string name;   // an fw::Exception's name, else the exception's type
    std::string reason; // what()
    Dictionary userInfo;
    std::vector<std::string> callStackSymbols;
};

// Installs `handler` as what std::terminate does: with an exception in
// flight it gets the exception; without one, the name "std::terminate" and
// the reason "no active exception". The handler runs once and the process
// then aborts; a second terminate while it runs, or a throw from it, aborts
// at once. Fatal signals are not covered: they never reach it.
void setUncaughtExceptionHandler(std::function<void(const UncaughtException&)> handler);

} // namespace fw
