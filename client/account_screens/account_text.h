// The account screens' texts, from the strings table "YubSdk" of the
// layer's resource bundle. Values enter a text only through fw::substitute,
// so a translated text can never act as a format.
#pragma once

#include <string>
#include <vector>

#include "fw_value.h"

namespace account_text {
// The text with its ASCII letters in lower case.
std::string lowercase(std::string text);
} // namespace account_text

class AccountText {
public:
    AccountText() = delete;

    // The key's text; empty when the table lacks the key.
    static std::string text(const std::string& key);
    // The key's text with the family account's name replaced by the
    // partner's brand where the engine manager names one.
    static std::string brand(const std::string& key);
    // The key's text (brand-adjusted when asked) with its placeholders filled.
    static std::string filled(const std::string& key, const std::vector<fw::Value>& values, bool brandAdjusted = false);
    // The application's display name, else its bundle name.
    static std::string applicationName();
};
