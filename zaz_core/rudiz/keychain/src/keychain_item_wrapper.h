// The keychain calls behind the shared objects: one wrapper per call, bound to
// one access group, addressing items by their generic attribute.
#pragma once

#include <optional>
#include <string>

#include "fw_security.h"

namespace SystemInfo {
// The application's access-group prefix, or nothing when it cannot be read.
std::optional<std::string> bundleSeedID();
} // namespace SystemInfo

// In a namespace of its own: the client layer has a class of the same name,
// and both can be linked into one program.
namespace rudiz_keychain {

class KeychainItemWrapper {
public:
    using OSStatus = fw::security::OSStatus;
    using Item = fw::security::GenericPassword;

    // initWithAccessGroup: an empty group searches every group.
    explicit KeychainItemWrapper(const std::string& accessGroup);

    std::optional<Item> getKeychainItemDataWithIdentifier(const std::string& identifier, OSStatus* status);
    // The stored object (the item's service attribute).
    std::optional<std::string> getObjectWithIdentifier(const std::string& identifier, OSStatus* status);
    // False on failure; *status is 0 when the failure has no keychain status.
    bool setObject(const std::string* object, const std::string& identifier, OSStatus* status);
    Item createKeychainItem(const std::string& identifier) const;
    bool writeToKeychain(const Item& item, const std::string& identifier, OSStatus* status);
    bool resetKeychainItem(const std::string& identifier, OSStatus* status);

    const std::string& currentAccessGroup() const { return currentAccessGroup_; }

private:
    fw::security::Query queryFor(const std::string& identifier) const;

    std::string currentAccessGroup_;
    fw::security::Query genericPasswordQuery_;
};

} // namespace rudiz_keychain
