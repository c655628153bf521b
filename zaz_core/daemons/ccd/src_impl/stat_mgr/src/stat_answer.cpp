// The operations service's answer to a statistics report.
#include <strings.h>

#include "ccd_json.h"
#include "log.h"
#include "stat_mgr_internal.h"

namespace {

// A server's "nextReportTime" never pushes the next report further out than
// this: a huge value would otherwise silence reporting for good or overflow.
const int64_t kMaxReportInterval = 7 * 24 * 3600;

// Whether a redirect from the operations service may receive the session
// handle and ticket: https to a host of the infrastructure domain only.
bool redirectAllowed(const std::string& url, const std::string& domain)
{
    const std::string scheme = "https://";
    if (url.size() <= scheme.size() || strncasecmp(url.c_str(), scheme.c_str(), scheme.size()) != 0) {
        return false;
    }
    size_t end = url.find_first_of("/?#", scheme.size());
    std::string authority =
        url.substr(scheme.size(), end == std::string::npos ? std::string::npos : end - scheme.size());
    if (authority.find('@') != std::string::npos || authority.empty() || authority[0] == '[') {
        return false;
    }
    std::string host = authority.substr(0, authority.find(':'));
    if (domain.empty() || host.size() < domain.size()) {
        return false;
    }
    if (strcasecmp(host.c_str(), domain.c_str()) == 0) {
        return true;
    }
    return host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' &&
           strcasecmp(host.c_str() + host.size() - domain.size(), domain.c_str()) == 0;
}

} // namespace

StatReportAnswer StatMgr_ReadReportAnswer(const std::string& body, const std::string& domain)
{
    StatReportAnswer out;
    JSON_Node root;
    if (JSON_Parse(body, root) != 0) {
        return out;
    }
    std::string redirectUrl;
    if (JSON_getString(&root, "redirectUrl", redirectUrl) == 0 && !redirectUrl.empty()) {
        if (redirectAllowed(redirectUrl, domain)) {
            out.redirectUrl = redirectUrl;
            LOG_INFO("Found redirectUrl: %s", redirectUrl.c_str());
        } else {
            LOG_WARN("Ignoring redirectUrl outside https://*.%s", domain.c_str());
        }
    }
    int64_t minutes = 0;
    if (JSON_getInt64(&root, "nextReportTime", minutes) == 0 && minutes != 0) {
        if (minutes < 0) {
            LOG_WARN("Ignoring nextReportTime: %lld min", (long long)minutes);
        } else {
            out.reportInterval = (int)(minutes > kMaxReportInterval / 60 ? kMaxReportInterval : minutes * 60);
            LOG_INFO("Found nextReportTime: %llu min, %d sec", (unsigned long long)minutes, out.reportInterval);
        }
    }
    return out;
}
