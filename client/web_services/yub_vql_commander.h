// The client of the family's cloud REST service of the user's cluster.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fw_error.h"

class YUBVQLCommander {
public:
    virtual ~YUBVQLCommander() = default;

    // The request's result: an error whose code is the HTTP status.
    virtual fw::ErrorPtr sendEventReportWithParameters(const std::string& body) = 0;
    // Changes the given fields of the signed-in user; the password only when
    // both the old and the new one are given.
    virtual fw::ErrorPtr updateUserAttributeFieldsWithEmail(const std::optional<std::string>& email,
                                                            const std::optional<std::string>& firstName,
                                                            const std::optional<std::string>& lastName,
                                                            const std::optional<int64_t>& privilegeBits,
                                                            const std::optional<std::string>& oldPassword,
                                                            const std::optional<std::string>& newPassword) = 0;
};
