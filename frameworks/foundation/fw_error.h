// Immutable error objects (domain, code, user information), shared by pointer;
// an operation that reports errors takes an `ErrorPtr* error` it writes only
// where it fails (it may be null).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fw_value.h"

namespace fw {

inline constexpr const char* kFoundationErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";

inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* kLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";
inline constexpr const char* kFilePathErrorKey = "NSFilePath";

// The code of every JSON reading and writing failure.
inline constexpr int64_t kPropertyListReadCorruptError = 3840;

class Error;
using ErrorPtr = std::shared_ptr<const Error>;

class Error {
public:
    static ErrorPtr make(std::string domain, int64_t code, std::optional<std::string> description = std::nullopt,
                         std::optional<std::string> failureReason = std::nullopt, ErrorPtr underlying = nullptr);
    static ErrorPtr make(std::string domain, int64_t code, Dictionary userInfo, ErrorPtr underlying = nullptr);
    // kPOSIXErrorDomain with the error number and its text, the path (when
    // given) under kFilePathErrorKey.
    static ErrorPtr posix(int errnum, const std::string& path = {});

    const std::string& domain() const { return domain_; }
    int64_t code() const { return code_; }
    const Dictionary& userInfo() const { return userInfo_; }
    // The description given, else one formed from domain and code.
    std::string localizedDescription() const;
    std::optional<std::string> localizedFailureReason() const;
    const ErrorPtr& underlyingError() const { return underlying_; }

private:
    Error(std::string domain, int64_t code, Dictionary userInfo, ErrorPtr underlying)
        : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)), underlying_(std::move(underlying))
    {
    }

    std::string domain_;
    int64_t code_;
    Dictionary userInfo_;
    ErrorPtr underlying_;
};

// Writes error to *out when out is not null.
inline void setError(ErrorPtr* out, ErrorPtr error)
{
    if (out != nullptr) {
        *out = std::move(error);
    }
}

} // namespace fw
