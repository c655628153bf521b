// Small helpers of the client layer: e-mail syntax, numbers from text, the
// application's display name, the partner's brand in texts, the device
// model and MD5 digests.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class YUBUtility {
public:
    YUBUtility() = delete;

    // Local part, one "@", a domain, a dot and a last part of 2 to 63 letters.
    static bool isValidEmail(std::string_view text);
    // None for none. The number in the text's prefix in the base the prefix
    // names ("0x" hexadecimal, "0" octal, else decimal), up to the first
    // character that does not belong to it; 0 when there is none or the text
    // is negative; the largest value when it does not fit.
    static std::optional<uint64_t> convertStringToNumber(const std::optional<std::string>& text);
    // The main bundle's "CFBundleDisplayName", else its "CFBundleName".
    static std::string getBundleDisplayNameOrBundleNameFromPlist();
    // The text with the maker's account word replaced by the brand id, when
    // the installed source names one; else the text unchanged.
    static std::string setBrandIdInsteadOfOrvoID(const std::string& text);

    // Where the brand id comes from (the engine manager installs it); an
    // empty function: no brand.
    using BrandIdSource = std::function<std::optional<std::string>()>;
    static void setBrandIdSource(BrandIdSource source);
};

class UIDeviceHardware {
public:
    UIDeviceHardware() = delete;
    // The device's model identifier (the platform's device model text).
    static std::string platform();
};

// MD5 digest of the text's bytes up to its first NUL, as 32 lower-case hex
// digits.
std::string MD5String(std::string_view text);
