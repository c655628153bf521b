#include "log_url.h"

#include <algorithm>

std::string LOG_UrlForLog(std::string_view url)
{
    std::string_view rest = url;
    std::string shown;
    const size_t schemeEnd = rest.find("://");
    // A "://" after the first '/', '?' or '#' belongs to a path or query.
    if (schemeEnd != std::string_view::npos && rest.find_first_of("/?#") > schemeEnd) {
        shown.append(rest.substr(0, schemeEnd + 3));
        rest.remove_prefix(schemeEnd + 3);
        const size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
        // Searching for the last '@' removes a password containing '@' whole.
        const size_t at = rest.substr(0, authorityEnd).rfind('@');
        if (at != std::string_view::npos) {
            rest.remove_prefix(at + 1);
        }
    }
    const size_t cut = rest.find_first_of("?#");
    if (cut == std::string_view::npos) {
        shown.append(rest);
    } else {
        shown.append(rest.substr(0, cut));
        // A cut at '#' gets this mark too.
        shown.append("?...");
    }
    return shown;
}
