// The client layer's error table: result codes become errors of
// "YubErrorDomain" with fixed texts, and engine errors are wrapped as -50000.
#pragma once

#include <cstdint>
#include <string>

#include "fw_error.h"

inline constexpr const char* kYubErrorDomain = "YubErrorDomain";
inline constexpr const char* kCcdErrorDomain = "CcdErrorDomain";

class YUBErrorManager {
public:
    YUBErrorManager() = delete;

    // The text of the code; "Unknown error." for a code not in the table.
    static std::string getDescription(int64_t code);
    // None for 0; else the code with its text.
    static fw::ErrorPtr errorWithErrorCode(int64_t code);
    // None for none; else -50000 "Unspecified error." carrying the error as
    // an underlying error of "CcdErrorDomain" (its description, when empty,
    // becomes the decimal code) and keeping the error's own underlying one.
    static fw::ErrorPtr errorWithError(const fw::ErrorPtr& error);
};
