// Feeds arbitrary text to the reader of the answer to a statistics report.
// Whatever the text: a redirect is kept only when it is https to a host of
// the family's domain (the session goes there), and the next report comes
// within a week.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "stat_mgr_internal.h"
#include "zaz_fuzz.h"

namespace {

const std::string kDomain = "orvo.com";

// The host of an https URL, read independently of the reader: up to the
// first '/', '?' or '#', without a port.
bool HostOfDomain(const std::string& url)
{
    if (url.size() <= 8 || strncasecmp(url.c_str(), "https://", 8) != 0) {
        return false;
    }
    std::string authority = url.substr(8);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.find('@') != std::string::npos) {
        return false;
    }
    const std::string host = authority.substr(0, authority.find(':'));
    if (strcasecmp(host.c_str(), kDomain.c_str()) == 0) {
        return true;
    }
    const std::string suffix = "." + kDomain;
    return host.size() > suffix.size() &&
           strcasecmp(host.c_str() + host.size() - suffix.size(), suffix.c_str()) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 16)) {
        return 0;
    }
    const std::string body(reinterpret_cast<const char*>(data), size);
    StatReportAnswer a = StatMgr_ReadReportAnswer(body, kDomain);
    ZazFuzz_Require(a.redirectUrl.empty() || HostOfDomain(a.redirectUrl));
    ZazFuzz_Require(a.reportInterval >= 0 && a.reportInterval <= 7 * 24 * 3600);
    ZazFuzz_Require(a.reportInterval % 60 == 0);
    return 0;
}
