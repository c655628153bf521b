// The identity and directory services' state in a file, for the stand-in as
// a process that is started again on the same engine: sessions with their
// secrets, each user's linked devices and datasets, and the next ids. The
// file is the stand-in's own test state (mode 0600), written whole under a
// temporary name and renamed into place.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "identity_directory.h"

namespace familysvc {

namespace {

using nlohmann::json;

bool Unhex(const std::string& text, std::string& out)
{
    if (text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdef") != std::string::npos) {
        return false;
    }
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        out += (char)strtoul(text.substr(i, 2).c_str(), nullptr, 16);
    }
    return true;
}

// The members of a linked device, by name, in both directions.
template <class Device, class Fn>
void EachDeviceMember(Device& d, Fn fn)
{
    fn("deviceClass", d.deviceClass);
    fn("deviceName", d.deviceName);
    fn("osVersion", d.osVersion);
    fn("protocolVersion", d.protocolVersion);
    fn("modelNumber", d.modelNumber);
    fn("buildInfo", d.buildInfo);
    fn("applicationId", d.applicationId);
}

} // namespace

void IdentityDirectory::saveStateLocked() const
{
    if (stateFile_.empty()) {
        return;
    }
    json state = {{"nextSession", nextSession_}, {"nextDevice", nextDevice_}, {"nextDataset", nextDataset_}};
    json sessions = json::array();
    for (const auto& [handle, session] : sessions_) {
        sessions.push_back({{"handle", handle}, {"userId", session.userId}, {"secret", LowerHex(session.secret)}});
    }
    json devices = json::array();
    for (const auto& [userId, list] : devices_) {
        for (const LinkedDevice& d : list) {
            json device = {
                {"userId", userId}, {"deviceId", d.deviceId}, {"isOrvo", d.isOrvo}, {"hasCamera", d.hasCamera}};
            EachDeviceMember(d, [&](const char* name, const std::string& value) { device[name] = value; });
            devices.push_back(device);
        }
    }
    json datasets = json::array();
    for (const auto& [userId, list] : datasets_) {
        for (const Dataset& d : list) {
            datasets.push_back({{"userId", userId}, {"datasetId", d.datasetId}, {"name", d.name}, {"type", d.type}});
        }
    }
    state["sessions"] = sessions;
    state["devices"] = devices;
    state["datasets"] = datasets;
    const std::string text = state.dump(1);
    const std::string temp = stateFile_ + ".tmp";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size() && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), stateFile_.c_str()) != 0) {
        unlink(temp.c_str());
    }
}

bool IdentityDirectory::KeepStateIn(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        json state = json::parse(text.str(), nullptr, false);
        if (!state.is_object()) {
            return false;
        }
        try {
            nextSession_ = state.at("nextSession").get<uint64_t>();
            nextDevice_ = state.at("nextDevice").get<uint32_t>();
            nextDataset_ = state.at("nextDataset").get<uint64_t>();
            for (const json& s : state.at("sessions")) {
                Session session{s.at("userId").get<uint64_t>(), ""};
                if (!Unhex(s.at("secret").get<std::string>(), session.secret)) {
                    return false;
                }
                sessions_[s.at("handle").get<uint64_t>()] = session;
            }
            for (const json& d : state.at("devices")) {
                LinkedDevice device;
                device.deviceId = d.at("deviceId").get<uint64_t>();
                device.isOrvo = d.at("isOrvo").get<bool>();
                device.hasCamera = d.at("hasCamera").get<bool>();
                EachDeviceMember(device,
                                 [&](const char* name, std::string& value) { value = d.at(name).get<std::string>(); });
                devices_[d.at("userId").get<uint64_t>()].push_back(device);
            }
            for (const json& d : state.at("datasets")) {
                datasets_[d.at("userId").get<uint64_t>()].push_back(Dataset{d.at("datasetId").get<uint64_t>(),
                                                                            d.at("name").get<std::string>(),
                                                                            d.at("type").get<std::string>(), 0});
            }
        } catch (const json::exception&) {
            return false; // a member missing or of another type
        }
    }
    stateFile_ = path;
    return true;
}

} // namespace familysvc
