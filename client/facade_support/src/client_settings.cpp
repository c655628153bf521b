#include "client_settings.h"

#include <map>
#include <mutex>

#include "fw_bundle.h"

namespace {

struct Store {
    std::mutex mutex;
    std::map<std::string, fw::Value> forTesting;
    std::map<std::string, fw::Value> read; // null: Info.json has none
};

Store& store()
{
    static Store* instance = new Store();
    return *instance;
}

} // namespace

fw::Value ClientSettings::lookup(const char* key)
{
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (auto it = s.forTesting.find(key); it != s.forTesting.end()) {
        return it->second;
    }
    auto it = s.read.find(key);
    if (it == s.read.end()) {
        std::optional<fw::Value> value = fw::Bundle::mainBundle()->infoValue(key);
        it = s.read.emplace(key, value.value_or(fw::Value())).first;
    }
    return it->second;
}

std::string ClientSettings::get(const ClientSetting<std::string>& setting)
{
    return lookup(setting.key).asString().value_or(setting.defaultValue);
}

bool ClientSettings::get(const ClientSetting<bool>& setting)
{
    return lookup(setting.key).asBool().value_or(setting.defaultValue);
}

int64_t ClientSettings::get(const ClientSetting<int64_t>& setting)
{
    return lookup(setting.key).asInt64().value_or(setting.defaultValue);
}

std::vector<std::string> ClientSettings::get(const ClientSetting<std::vector<std::string>>& setting)
{
    fw::Value value = lookup(setting.key);
    const fw::Array* array = value.asArray();
    if (array == nullptr) {
        return setting.defaultValue;
    }
    std::vector<std::string> out;
    for (const fw::Value& member : *array) {
        std::optional<std::string> text = member.asString();
        if (!text) {
            return setting.defaultValue;
        }
        out.push_back(std::move(*text));
    }
    return out;
}

void ClientSettings::setForTesting(const std::string& key, fw::Value value)
{
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.forTesting[key] = std::move(value);
}

void ClientSettings::resetForTesting()
{
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.forTesting.clear();
    s.read.clear();
}
