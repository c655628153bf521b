/*
 * Builds error objects from a domain, a code and a dictionary of details, and reads the
 * user-facing texts back out. Every factory ends in the make that takes a dictionary, so the texts
 * live only under their keys there.
 */
#include <cstring>

#include "fw_error.h"

namespace fw {

ErrorPtr Error::make(std::string domain, int64_t code, std::optional<std::string> description,
                     std::optional<std::string> failureReason, ErrorPtr underlying)
{
    Dictionary info;
    // An absent text leaves its key out, while an empty one is stored and later returned as it is.
    if (description) {
        info[kLocalizedDescriptionKey] = std::move(*description);
    }
    if (failureReason) {
        info[kLocalizedFailureReasonErrorKey] = std::move(*failureReason);
    }
    return make(std::move(domain), code, std::move(info), std::move(underlying));
}

ErrorPtr Error::make(std::string domain, int64_t code, Dictionary userInfo, ErrorPtr underlying)
{
    return ErrorPtr(new Error(std::move(domain), code, std::move(userInfo), std::move(underlying)));
}

ErrorPtr Error::posix(int errnum, const std::string& path)
{
    char buf[128];
    // The GNU form answers a pointer that may or may not be buf.
    const char* text = strerror_r(errnum, buf, sizeof buf);
    Dictionary info;
    // Copies the text at once, since it may lie in buf, which ends with this call.
    info[kLocalizedDescriptionKey] = std::string(text);
    if (!path.empty()) {
        info[kFilePathErrorKey] = path;
    }
    return make(kPOSIXErrorDomain, errnum, std::move(info));
}

std::string Error::localizedDescription() const
{
    auto it = userInfo_.find(kLocalizedDescriptionKey);
    if (it != userInfo_.end()) {
        // A value that is not a string is passed over, and the general sentence with domain and
        // code is used instead.
        if (auto text = it->second.asString()) {
            return *text;
        }
    }
    return "The operation couldn\u2019t be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::optional<std::string> Error::localizedFailureReason() const
{
    auto it = userInfo_.find(kLocalizedFailureReasonErrorKey);
    return it == userInfo_.end() ? std::nullopt : it->second.asString();
}

} // namespace fw
