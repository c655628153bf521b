// Keychain stand-in: generic-password items kept in access groups below a
// configured root folder, shared by every program of the family on the device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fw::security {

using OSStatus = int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecIO = -36;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecNotAvailable = -25291;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecDecode = -26275;

// Accessibility classes an item may carry (kept as given, not enforced).
inline constexpr const char* kSecAttrAccessibleAlways = "always";
inline constexpr const char* kSecAttrAccessibleAlwaysThisDeviceOnly = "always-this-device-only";

// Overwrites the whole buffer of a string that held a secret (its spare
// capacity too) and empties it, so the bytes do not live on in memory that
// goes back to the heap or stays on a stack.
void WipeSecret(std::string& text);

// The attributes of one generic-password item. `service` and `valueData` are
// byte strings, and the objects items hold are credentials: every copy wipes
// them before their memory is given back.
struct GenericPassword {
    std::string accessGroup;
    std::string account;
    std::string generic;
    std::string label;
    std::string description;
    std::string service;
    std::string valueData;
    std::string accessible;

    GenericPassword() = default;
    GenericPassword(const GenericPassword&) = default;
    GenericPassword(GenericPassword&&) noexcept = default;
    GenericPassword& operator=(const GenericPassword& other);
    GenericPassword& operator=(GenericPassword&& other) noexcept;
    ~GenericPassword();

    bool operator==(const GenericPassword&) const = default;
};

// A search: an item matches when every attribute that is set is equal.
// Without an access group every group of the store is searched.
struct Query {
    std::optional<std::string> accessGroup;
    std::optional<std::string> account;
    std::optional<std::string> generic;
    std::optional<std::string> service;
};

struct KeychainConfig {
    std::string root;          // folder that holds one folder per access group
    std::string bundleSeedId;  // prefix of the application's access groups
    std::string applicationId; // the default group is "<seed>.<application id>"
};

// Replaces the configuration for the whole process.
void Keychain_Configure(const KeychainConfig& config);
KeychainConfig Keychain_GetConfig();
// Back to the built-in configuration (root below $XDG_DATA_HOME).
void Keychain_ResetConfig();

// First item that matches, in the order groups and accounts sort.
OSStatus Keychain_CopyMatching(const Query& query, GenericPassword* found);
// Adds an item; an empty access group means the application's default group.
// Items are unique by access group and account (the empty account too).
// `added` (may be null) receives the item as stored.
OSStatus Keychain_Add(const GenericPassword& item, GenericPassword* added);
// Replaces the attributes of the first matching item by `attributes`; an
// empty access group in `attributes` keeps the item's own. A new account is
// taken when no other item of the group holds it (else errSecDuplicateItem);
// moving an item to another group is not supported (errSecParam).
OSStatus Keychain_Update(const Query& query, const GenericPassword& attributes);
// Deletes every matching item; errSecItemNotFound when none matched.
OSStatus Keychain_Delete(const Query& query);

} // namespace fw::security
