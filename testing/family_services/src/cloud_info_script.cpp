// Scripted directory answers of the stand-in: per-user GetCloudInfo lists
// that change from call to call, errors on every call, an arrival observer,
// and linked devices put in place or taken away as a test needs them.
#include <algorithm>
#include <string>

#include "identity_directory.h"

namespace familysvc {
namespace {

std::string escaped(const std::string& in)
{
    std::string out;
    for (char c : in) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string element(const char* name, const std::string& value)
{
    return std::string("<") + name + ">" + escaped(value) + "</" + name + ">";
}

std::string datasetXml(const CloudDataset& d)
{
    std::string x = element("datasetId", std::to_string(d.datasetId)) + element("datasetName", d.name) +
                    element("contentType", "photo");
    if (!d.createdFor.empty()) {
        x += element("createdFor", d.createdFor);
    }
    x += element("lastUpdated", "1700000000");
    if (d.suspended) {
        x += element("suspendedFlag", "true");
    }
    return "<datasets>" + x + "</datasets>";
}

std::string storageXml(const CloudStorageNode& n)
{
    return "<storageAssignments>" + element("storageClusterId", std::to_string(n.deviceId)) +
           element("storageName", n.name) + element("storageType", "1") + element("usageLimit", "0") +
           "</storageAssignments>";
}

} // namespace

void IdentityDirectory::ScriptCloudInfo(uint64_t userId, std::vector<CloudInfo> answers)
{
    std::lock_guard<std::mutex> lock(mutex_);
    cloudInfo_[userId] = std::move(answers);
    cloudInfoCalls_[userId] = 0;
}

void IdentityDirectory::FailAlways(const std::string& operation, int errorCode)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failAlways_[operation] = errorCode;
}

void IdentityDirectory::OnArrival(std::function<void(const std::string&)> observer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    arrival_ = std::move(observer);
}

void IdentityDirectory::OnDatasetAdded(std::function<void(uint64_t, uint64_t)> observer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    datasetAdded_ = std::move(observer);
}

void IdentityDirectory::PutDevice(uint64_t userId, const LinkedDevice& device)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LinkedDevice>& list = devices_[userId];
    for (LinkedDevice& d : list) {
        if (d.deviceId == device.deviceId) {
            d = device;
            return;
        }
    }
    list.push_back(device);
}

void IdentityDirectory::RemoveDevice(uint64_t userId, uint64_t deviceId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LinkedDevice>& list = devices_[userId];
    list.erase(std::remove_if(list.begin(), list.end(), [&](const LinkedDevice& d) { return d.deviceId == deviceId; }),
               list.end());
}

void IdentityDirectory::ForgetDatasets(uint64_t userId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    datasets_.erase(userId);
    saveStateLocked();
}

void IdentityDirectory::GiveDataset(uint64_t userId, const std::string& name, const std::string& type,
                                    uint64_t hostDevice)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Dataset>& list = datasets_[userId];
    for (const Dataset& d : list) {
        if (d.name == name && d.type == type) {
            return;
        }
    }
    list.push_back(Dataset{nextDataset_++, name, type, hostDevice});
    saveStateLocked();
}

std::string IdentityDirectory::scriptedCloudInfo(uint64_t userId)
{
    auto it = cloudInfo_.find(userId);
    if (it == cloudInfo_.end() || it->second.empty()) {
        return "";
    }
    size_t& call = cloudInfoCalls_[userId];
    const CloudInfo& info = it->second[std::min(call, it->second.size() - 1)];
    call++;
    std::string x;
    for (const CloudDataset& d : info.datasets) {
        x += datasetXml(d);
    }
    for (const CloudStorageNode& n : info.storageNodes) {
        x += storageXml(n);
    }
    return x;
}

} // namespace familysvc
