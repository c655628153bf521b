#include "account_keychain.h"

#include "yub_keychain.h"

namespace {
constexpr const char* kGroupSuffix = ".sharePreference";
}

std::optional<std::string> AccountKeychain::group()
{
    const auto seed = YUBSystemInfo::bundleSeedID();
    if (!seed) {
        return std::nullopt;
    }
    return *seed + kGroupSuffix;
}

std::string AccountKeychain::read(const std::string& identifier)
{
    const auto accessGroup = group();
    if (!accessGroup) {
        return {};
    }
    const YUBKeychainItemWrapper item(identifier, *accessGroup);
    const auto value = item.objectForKey(kSecAttrAccount);
    const auto text = value ? value->asString() : std::nullopt;
    return text.value_or("");
}

void AccountKeychain::write(const std::string& identifier, const std::string& text)
{
    if (const auto accessGroup = group()) {
        YUBKeychainItemWrapper(identifier, *accessGroup).setObject(fw::Value(text), kSecAttrAccount);
    }
}
