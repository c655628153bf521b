// The storage nodes the directory stand-in reports for a user, with their
// access routes and typed ports.
#include <string>

#include "identity_directory.h"

namespace familysvc {

namespace {

std::string Escape(const std::string& in)
{
    std::string out;
    for (char c : in) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string Leaf(const char* name, const std::string& value)
{
    return std::string("<") + name + ">" + Escape(value) + "</" + name + ">";
}

} // namespace

std::string StorageRecordsXml(const std::vector<StorageRecord>& records)
{
    std::string xml;
    for (const StorageRecord& r : records) {
        xml += "<storageAssignments>" + Leaf("storageClusterId", std::to_string(r.storageId)) +
               Leaf("storageName", r.name) + Leaf("storageType", std::to_string(r.storageType)) +
               Leaf("usageLimit", "0") + Leaf("accessHandle", std::to_string(r.accessHandle));
        for (const StorageRecord::Route& route : r.routes) {
            xml += "<storageAccess>" + Leaf("routeType", route.routeType) + Leaf("protocol", "VS") +
                   Leaf("server", route.server);
            for (const StorageRecord::Port& port : route.ports) {
                xml += "<ports>" + Leaf("portType", port.type) + Leaf("port", std::to_string(port.port)) + "</ports>";
            }
            xml += "</storageAccess>";
        }
        xml += "</storageAssignments>";
    }
    return xml;
}

void IdentityDirectory::SetStorage(uint64_t userId, const std::vector<StorageRecord>& records)
{
    std::lock_guard<std::mutex> lock(mutex_);
    storage_[userId] = records;
}

} // namespace familysvc
