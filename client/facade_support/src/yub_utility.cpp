/*
 * Gathers small helpers for text, application names, device model and hashing. They keep no state
 * apart from the brand source, a callback stored under a mutex and consulted each time a text is
 * rebranded. Input that cannot be used tends to give an empty or neutral result instead of an
 * exception.
 */
#include "yub_utility.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "fw_bundle.h"
#include "vpl_plat.h"

namespace {

std::mutex g_brandMutex;
YUBUtility::BrandIdSource g_brandSource;

// Every occurrence of `from` in text becomes `to`, scanning on after each
// replacement.
void replaceAll(std::string& text, std::string_view from, const std::string& to)
{
    // Resuming after the inserted text keeps the loop finite when the replacement contains the
    // pattern: "Orvo ID" replaced by "Orvo ID" would otherwise match forever.
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}

} // namespace

// A local part of letters, digits and "._%+-", one at sign, a domain of
// letters, digits, "." and "-", and after its last dot 2 to 63 letters. One
// pass over the text: a typed or pasted name of any length is checked in
// constant stack.
bool YUBUtility::isValidEmail(std::string_view text)
{
    // ASCII only, whatever the process's locale.
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // An empty part fails, which rules out "@example.com".
    const auto inSet = [&letter](std::string_view part, std::string_view extra) {
        for (const char c : part) {
            if (!letter(c) && !(c >= '0' && c <= '9') && extra.find(c) == std::string_view::npos) {
                return false;
            }
        }
        return !part.empty();
    };
    // Splits at the first at sign. A second one falls into the domain, where it is not an allowed
    // character.
    const size_t at = text.find('@');
    if (at == std::string_view::npos || !inSet(text.substr(0, at), "._%+-")) {
        return false;
    }
    const std::string_view domain = text.substr(at + 1);
    const size_t dot = domain.rfind('.');
    if (dot == std::string_view::npos || !inSet(domain, ".-") || dot == 0) {
        return false;
    }
    const std::string_view last = domain.substr(dot + 1);
    if (last.size() < 2 || last.size() > 63) {
        return false;
    }
    return std::all_of(last.begin(), last.end(), letter);
}

std::optional<uint64_t> YUBUtility::convertStringToNumber(const std::optional<std::string>& text)
{
    if (!text) {
        return std::nullopt;
    }
    const char* p = text->c_str();
    // The cast matters: isspace is undefined for negative values, which a plain char above 127 can
    // have.
    while (std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    // The C conversion would wrap a negative number round to a huge one.
    if (*p == '-') {
        return 0;
    }
    errno = 0;
    // Base 0 reads the prefix: "0x1F" is 31, "010" is octal 8, and "12ab" stops at 12. Text
    // without digits gives 0, and a number too large gives the greatest unsigned long long.
    unsigned long long value = std::strtoull(p, nullptr, 0);
    return static_cast<uint64_t>(value);
}

std::string YUBUtility::getBundleDisplayNameOrBundleNameFromPlist()
{
    auto main = fw::Bundle::mainBundle();
    // A name that is absent or not text falls through to the next key.
    if (auto name = main->infoValue("CFBundleDisplayName"); name && name->asString()) {
        return *name->asString();
    }
    if (auto name = main->infoValue("CFBundleName"); name && name->asString()) {
        return *name->asString();
    }
    return {};
}

std::string YUBUtility::setBrandIdInsteadOfOrvoID(const std::string& text)
{
    // The callback is copied under the lock and called outside it, so it may take its time or set
    // a new source without a deadlock.
    BrandIdSource source;
    {
        std::lock_guard<std::mutex> lock(g_brandMutex);
        source = g_brandSource;
    }
    std::optional<std::string> brand = source ? source() : std::nullopt;
    if (!brand || brand->empty()) {
        return text;
    }
    struct Pair {
        std::string_view from;
        std::string_view before; // the replacement is before + brand + after
        std::string_view after;
    };
    // Applied in this order to the same text, matching case exactly. With brand "X", "Orvo ID"
    // becomes "X ID" and "ID-ul Orvo" becomes "ID-ul X"; "ID Orvo ID" is caught by the first pair
    // and gives "ID X ID".
    static constexpr Pair kPairs[] = {
        {"Orvo ID", "", " ID"}, {"Orvo-id", "", "-id"},       {"Orvo-ID", "", "-ID"},
        {"ID Orvo", "ID ", ""}, {"ID-ul Orvo", "ID-ul ", ""}, {"ID-ului Orvo", "ID-ului ", ""},
    };
    std::string out = text;
    for (const Pair& pair : kPairs) {
        replaceAll(out, pair.from, std::string(pair.before) + *brand + std::string(pair.after));
    }
    return out;
}

void YUBUtility::setBrandIdSource(BrandIdSource source)
{
    std::lock_guard<std::mutex> lock(g_brandMutex);
    g_brandSource = std::move(source);
}

std::string UIDeviceHardware::platform()
{
    char* manufacturer = nullptr;
    char* model = nullptr;
    std::string out;
    if (VPL_GetDeviceInfo(&manufacturer, &model) == 0 && model != nullptr) {
        out = model;
    }
    // Reached on failure too, with the pointers null unless the call set them. The model has to be
    // copied into out before this.
    VPL_ReleaseDeviceInfo(manufacturer, model);
    return out;
}

std::string MD5String(std::string_view text)
{
    // Hashes up to the first NUL, as for a C string: "ab\0cd" has the digest of "ab".
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) {
        text = text.substr(0, nul);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) {
        return {};
    }
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so byte 0x3f gives "3f"; the 16 digest bytes make 32 characters.
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 15]);
    }
    return out;
}
