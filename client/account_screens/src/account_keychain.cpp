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
    const auto accessGroup = group();
    if (!accessGroup) {
        return;
    }
    YUBKeychainItemWrapper(identifier, *accessGroup).setObject(fw::Value(text), kSecAttrAccount);
    // A write that did not land would leave the earlier text (often the
    // previous user's) to be read as this one's: none is better.
    if (read(identifier) != text) {
        YUBKeychainItemWrapper(identifier, *accessGroup).resetKeychainItem();
    }
}
