// URLs for log lines. A storage access URL carries its signature (and other
// URLs may carry tickets or user credentials) in its query or user part, so a
// log line shows only the scheme, host and path of a URL it names.
#pragma once

#include <string>
#include <string_view>

// "<scheme>://<host>[:port]<path>", with any "user[:password]@" left out and
// a query or fragment replaced by "?...". Text that is not an absolute URL is
// cut the same way at its first '?' or '#'.
std::string LOG_UrlForLog(std::string_view url);
