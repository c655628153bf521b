/*
 * Turns numeric codes into error objects with readable text, and wraps errors from the layer below
 * into this library's domain. Texts come from one table searched from the top, with a fallback for
 * unlisted codes. Wrapping keeps the lower error underneath, so callers see a general error first
 * and can still dig for the cause.
 */
#include "yub_error_manager.h"

#include <utility>

namespace {

struct Entry {
    int64_t code;
    const char* text;
};

constexpr Entry kTable[] = {
    {-50000, "Unspecified error."},
    {-50001, "Id is invalid."},
    {-50002, "A critical update is found."},
    {-50003, "YUB client hasn't started."},
    {-50004, "YUB client has started."},
    {-50005, "YUB hasn't been logged in."},
    {-50006, "YUB has been logged in."},
    {-50007, "Operation is not permitted."},
    {-50008, "Operation is not implemented."},
    {-50009, "Invalid parameter."},
    {-50010, "Invalid version."},
    {-50011, "The file doesn't exist."},
    {-50012, "It's not supported."},
    {-32262, "Excee the limit of linked deviced."},
    {-32240, "Exceed the limit of non Orvo devices."},
    {-32239, "First linked device is not orvo."},
    {-30998, "User name is invalid."},
    {-30918, "Orvo ID isn't activated."},
    {-30909, "Orvo ID is on hold."},
    {-30440, "Eula agreement is needed."},
    {-14187, "Specified namespace does not match with the cached one."},
    {-10006, "Operation has timed out."},
    {-9610, "SSL errors."},
    {-9601, "Http engine is unreachable."},
};

// Must stay listed in kTable, or wrapped errors would read "Unknown error."
constexpr int64_t kUnspecified = -50000;

} // namespace

std::string YUBErrorManager::getDescription(int64_t code)
{
    for (const Entry& entry : kTable) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    return "Unknown error.";
}

fw::ErrorPtr YUBErrorManager::errorWithErrorCode(int64_t code)
{
    // Zero means success and gives no error object.
    if (code == 0) {
        return nullptr;
    }
    return fw::Error::make(kYubErrorDomain, code, fw::Dictionary{{fw::kLocalizedDescriptionKey, getDescription(code)}});
}

// An error with code -30998 comes back as -50000 in kYubErrorDomain, with an error in
// kCcdErrorDomain beneath it that still has -30998. If its description was empty, the inner text
// becomes "-30998". Null stays null.
fw::ErrorPtr YUBErrorManager::errorWithError(const fw::ErrorPtr& error)
{
    if (!error) {
        return nullptr;
    }
    // This is a copy, so replacing the description leaves the caller's error unchanged.
    fw::Dictionary info = error->userInfo();
    auto description = info.find(fw::kLocalizedDescriptionKey);
    // Only a description that is there and empty is replaced; an absent one
    // is not the empty text.
    if (description != info.end() && description->second.asString() == std::optional<std::string>("")) {
        description->second = std::to_string(error->code());
    }
    // A layer error wrapped again keeps what it carried, so the engine's code
    // stays reachable beneath both.
    fw::ErrorPtr inner = fw::Error::make(kCcdErrorDomain, error->code(), std::move(info), error->underlyingError());
    return fw::Error::make(kYubErrorDomain, kUnspecified,
                           fw::Dictionary{{fw::kLocalizedDescriptionKey, getDescription(kUnspecified)}}, inner);
}
