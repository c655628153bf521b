// Public content URLs: whether the cloud PC answers on this network, and
// URLs of content that another device on it can fetch.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "client_log.h"
#include "fw_sysconfig.h"
#include "vq_ccd_manager.h"
#include "vq_reachability.h"
#include "yub_ccdlh_commander.h"

namespace {

constexpr double kProbeSeconds = 0.3;
constexpr int kReachableViaWiFi = 1;

// Only a dotted-quad IPv4 text: the addresses come from the service's answer.
std::optional<in_addr> dottedQuad(const std::string& text)
{
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
        return std::nullopt;
    }
    return address;
}

// The port of the answer, as text and number; none outside 1-65535.
std::optional<int64_t> portOf(const fw::Value& value)
{
    int64_t port = 0;
    if (value.kind() == fw::Value::Kind::String) {
        const std::string text = value.stringValue();
        if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        port = std::stoll(text);
    } else if (value.isInteger()) {
        port = value.longLongValue();
    } else {
        return std::nullopt;
    }
    if (port < 1 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

// Every "host:port" of the URL's own authority in `url` replaced by `with`.
// A URL without an explicit port is searched for "host:0" (so it comes back
// unchanged).
std::optional<std::string> pointedAt(const std::string& url, const std::string& with)
{
    const auto parsed = fw::URL::fromString(url);
    if (!parsed) {
        return std::nullopt;
    }
    const std::string from = parsed->host() + ":" + std::to_string(parsed->port().value_or(0));
    std::string result;
    size_t at = 0;
    for (size_t found = url.find(from); found != std::string::npos; found = url.find(from, at)) {
        result.append(url, at, found - at);
        result += with;
        at = found + from.size();
    }
    result.append(url, at, std::string::npos);
    return result;
}

} // namespace

bool VQCCDManager::isCloudPcInTheSameDomain()
{
    if (isCloudPcDoaminCacheValidated_.exchange(true)) {
        return isCloudPcInTheSameDomain_.load();
    }
    fw::Array addresses;
    std::optional<fw::Value> portValue;
    if (ccdlhCommander_->getNetowrkInfoOfCloudPcAndReturnIps(&addresses, &portValue) && portValue) {
        const auto port = portOf(*portValue);
        for (const fw::Value& entry : addresses) {
            if (!port || entry.kind() != fw::Value::Kind::String || !dottedQuad(entry.stringValue())) {
                continue;
            }
            const std::string address = entry.stringValue();
            const bool same = isInTheSameDomainForIp(address, *port);
            isCloudPcInTheSameDomain_.store(same);
            if (same) {
                YUBLOG("Cloud PC is in the same doamin now!");
                cachedCloudPcIpAndPort_.set(address + ":" + std::to_string(*port));
                return true;
            }
        }
    }
    isCloudPcInTheSameDomain_.store(false);
    YUBLOG("Cloud PC isn't in the same doamin!");
    return false;
}

bool VQCCDManager::isInTheSameDomainForIp(const std::string& address, int64_t port)
{
    const auto parsed = dottedQuad(address);
    if (!parsed || port < 1 || port > 65535) {
        YUBLOG("It's not reachable with Wifi");
        return false;
    }
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(static_cast<uint16_t>(port));
    socketAddress.sin_addr = *parsed;
    const auto reachability = VQReachability::reachabilityWithAddress(socketAddress);
    if (!reachability || reachability->currentReachabilityStatus() != kReachableViaWiFi) {
        YUBLOG("It's not reachable with Wifi");
        return false;
    }
    const auto url = fw::URL::fromString("http://" + address + ":" + std::to_string(port));
    if (!url) {
        YUBLOG("It's not reachable with Wifi");
        return false;
    }
    fw::URLRequest request(*url, kProbeSeconds);
    request.httpMethod = "HEAD";
    std::shared_ptr<fw::HTTPURLResponse> response;
    fw::ErrorPtr error;
    fw::URLConnection::sendSynchronousRequest(request, &response, &error);
    if (error || !response) {
        YUBLOG("It's not reachable with Wifi");
        return false;
    }
    YUBLOG("It's reachable with Wifi");
    return true;
}

std::optional<std::string> VQCCDManager::getPublicUrlWithContentUrl(const std::string& contentUrl,
                                                                    const std::optional<std::string>& localPath,
                                                                    const std::optional<std::string>& contentId)
{
    if (!contentUrl.empty() && contentId && isCloudPcInTheSameDomain()) {
        const auto pc = cachedCloudPcIpAndPort();
        auto url = pc ? pointedAt(contentUrl, *pc) : std::nullopt;
        if (url) {
            YUBLOG("Public url of cloud pc = %s", url->c_str());
            return url;
        }
    }
    std::optional<std::string> source = contentUrl;
    if (localPath && ccdlhCommander_->addWhitelistWithFile(localPath, contentId)) {
        source = ccdlhCommander_->getUrlOfWhitelistWithFile(localPath);
        if (!source) {
            return std::nullopt;
        }
    }
    const auto phone = getDeviceIpAddress();
    const auto port = getLocalHostPort();
    if (!phone || !port) {
        YUBLOG("No Wi-Fi address or local port for a public url");
        return std::nullopt;
    }
    auto url = pointedAt(*source, *phone + ":" + *port);
    if (url) {
        YUBLOG("Public url of client mini-DMS = %s", url->c_str());
    }
    return url;
}

std::optional<std::string> VQCCDManager::getDeviceIpAddress()
{
    const auto source = fw::sysconfig::NetworkSource::current();
    const auto interfaces = source ? source->interfaces() : std::nullopt;
    if (!interfaces) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    for (const VPLNet_Interface& one : *interfaces) {
        if (one.wifi && one.address != 0) {
            in_addr address{};
            address.s_addr = one.address;
            char text[INET_ADDRSTRLEN] = {};
            if (inet_ntop(AF_INET, &address, text, sizeof text) != nullptr) {
                found = text;
            }
        }
    }
    return found;
}
