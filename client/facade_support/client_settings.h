// The client layer's settings: built-in hosts, domains, identifiers and
// allow-lists, each a typed key read once from the main bundle's Info.json
// with a built-in default when the file lacks it (or holds another type, or
// cannot be read). Tests set their own values. The values of secret settings
// never reach a log: describe() masks them.
//
// Each part of the layer declares its keys beside the code that reads them:
//   inline const ClientSetting<std::string> kSomeHost{"SomeHost", "host.example"};
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client_log.h"
#include "fw_value.h"

template <typename T>
struct ClientSetting {
    const char* key;
    T defaultValue;
    bool secret = false;
};

class ClientSettings {
public:
    ClientSettings() = delete;

    static std::string get(const ClientSetting<std::string>& setting);
    static bool get(const ClientSetting<bool>& setting);
    static int64_t get(const ClientSetting<int64_t>& setting);
    static std::vector<std::string> get(const ClientSetting<std::vector<std::string>>& setting);

    // The value as text for a log line; the mask for a secret setting.
    template <typename T>
    static std::string describe(const ClientSetting<T>& setting)
    {
        return setting.secret ? std::string(kYUBLogMask) : fw::Value(toValue(get(setting))).stringValue();
    }

    // A test's value for a key, in place of Info.json's.
    static void setForTesting(const std::string& key, fw::Value value);
    // Forgets the test's values and what was read (the next read looks at
    // the main bundle in force then).
    static void resetForTesting();

private:
    // The value of the key: the test's, else Info.json's (read once); null
    // when neither has one.
    static fw::Value lookup(const char* key);

    static fw::Value toValue(const std::string& value) { return fw::Value(value); }
    static fw::Value toValue(bool value) { return fw::Value(value); }
    static fw::Value toValue(int64_t value) { return fw::Value(static_cast<long long>(value)); }
    static fw::Value toValue(const std::vector<std::string>& values)
    {
        fw::Array array(values.begin(), values.end());
        return fw::Value(std::move(array));
    }
};
