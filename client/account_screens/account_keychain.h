// The remembered account: five generic-password items in the access group
// "<bundle seed id>.sharePreference", each holding its text in the item's
// account attribute.
#pragma once

#include <optional>
#include <string>

class AccountKeychain {
public:
    AccountKeychain() = delete;

    static constexpr const char* kAccountType = "userAccountType";
    static constexpr const char* kProfileUrl = "userProfileUrl";
    static constexpr const char* kAccountFullName = "userAccountFullName";
    static constexpr const char* kAccountEmail = "userAccountEmail";
    static constexpr const char* kAccountCountry = "userAccountCountry";
    // Account types: the family's own account (also an empty item), kit
    // one's, kit two's.
    static constexpr const char* kTypeOwn = "0";
    static constexpr const char* kTypeKitOne = "1";
    static constexpr const char* kTypeKitTwo = "2";

    // "<bundle seed id>.sharePreference"; none without a seed.
    static std::optional<std::string> group();
    // The item's text; empty when there is none (or no seed).
    static std::string read(const std::string& identifier);
    // Writes the text (nothing without a seed).
    static void write(const std::string& identifier, const std::string& text);
};
