#include "yub_utility.h"

#include <openssl/evp.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <regex>

#include "fw_bundle.h"
#include "vpl_plat.h"

namespace {

std::mutex g_brandMutex;
YUBUtility::BrandIdSource g_brandSource;

// Every occurrence of `from` in text becomes `to`, scanning on after each
// replacement.
void replaceAll(std::string& text, std::string_view from, const std::string& to)
{
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}

} // namespace

bool YUBUtility::isValidEmail(std::string_view text)
{
    static const std::regex pattern("[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,63}");
    return std::regex_match(text.begin(), text.end(), pattern);
}

std::optional<uint64_t> YUBUtility::convertStringToNumber(const std::optional<std::string>& text)
{
    if (!text) {
        return std::nullopt;
    }
    const char* p = text->c_str();
    while (std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    // The C conversion would wrap a negative number round to a huge one.
    if (*p == '-') {
        return 0;
    }
    errno = 0;
    unsigned long long value = std::strtoull(p, nullptr, 0);
    return static_cast<uint64_t>(value);
}

std::string YUBUtility::getBundleDisplayNameOrBundleNameFromPlist()
{
    auto main = fw::Bundle::mainBundle();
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
    VPL_ReleaseDeviceInfo(manufacturer, model);
    return out;
}

std::string MD5String(std::string_view text)
{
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
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 15]);
    }
    return out;
}
