#include "vpl_upnp.h"

#include <arpa/inet.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log.h"
#include "vpl_error.h"

namespace {

constexpr int kDiscoverDelayMs = 2000;
constexpr unsigned char kMulticastTtl = 2;
// A gateway whose table never ends is not read for ever.
constexpr int kMaxTableEntries = 1024;

std::atomic<VPL_UPnPDiscoverFn> g_discoverFn{nullptr};
std::atomic<VPL_UPnPGatewayFn> g_gatewayFn{nullptr};

UPNPDev* Discover(int* error)
{
    VPL_UPnPDiscoverFn fn = g_discoverFn.load();
    if (fn)
        return fn(kDiscoverDelayMs, nullptr, nullptr, 0, 0, kMulticastTtl, error);
    return upnpDiscover(kDiscoverDelayMs, nullptr, nullptr, 0, 0, kMulticastTtl, error);
}

VPLNet_addr_t DefaultGateway()
{
    VPL_UPnPGatewayFn fn = g_gatewayFn.load();
    return fn ? fn() : VPLNet_GetDefaultGateway();
}

// Host and port of an "http://host[:port]/..." URL; false when it has none.
bool UrlHostPort(const char* url, std::string* host, int* port)
{
    if (!url)
        return false;
    const char* p = std::strstr(url, "://");
    p = p ? p + 3 : url;
    size_t len = std::strcspn(p, ":/?#");
    if (len == 0)
        return false;
    host->assign(p, len);
    *port = 80;
    if (p[len] == ':') {
        char* end = nullptr;
        long v = std::strtol(p + len + 1, &end, 10);
        if (v <= 0 || v > 65535)
            return false;
        *port = static_cast<int>(v);
    }
    return true;
}

// This device's address on the way to the gateway's control URL (the address
// the gateway knows this device by); empty when it cannot be told.
std::string LocalAddressTowards(const char* controlUrl)
{
    std::string host;
    int port = 0;
    if (!UrlHostPort(controlUrl, &host, &port))
        return {};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1)
        return {};
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    std::string result;
    sockaddr_in local{};
    socklen_t len = sizeof(local);
    // A datagram socket's connect only picks the route; nothing is sent.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text)))
            result = text;
    }
    ::close(fd);
    return result;
}

// A port text as a number 1..65535, or -1.
long PortNumber(const char* text)
{
    if (!text || !*text)
        return -1;
    long v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        v = v * 10 + (*p - '0');
        if (v > 65535)
            return -1;
    }
    return v == 0 ? -1 : v;
}

// An entry value is one of ours only when it is not empty and occurs in our
// text (gateways may shorten a description).
bool ContainedIn(const char* ours, const char* entryValue)
{
    return ours && entryValue && *entryValue && std::strstr(ours, entryValue) != nullptr;
}

} // namespace

void VPL_UPnPSetDiscoverFn(VPL_UPnPDiscoverFn fn)
{
    g_discoverFn.store(fn);
}
void VPL_UPnPSetGatewayFn(VPL_UPnPGatewayFn fn)
{
    g_gatewayFn.store(fn);
}

const char* VPL_UPnPProtocolName(const char* proto)
{
    if (!proto)
        return nullptr;
    if (strcasecmp(proto, "TCP") == 0)
        return "TCP";
    if (strcasecmp(proto, "UDP") == 0)
        return "UDP";
    return nullptr;
}

void VPL_FreeUPnPDeviceList(struct UPNPDev* devlist)
{
    if (devlist)
        freeUPNPDevlist(devlist);
}

void VPL_FreeUPnPUrls(struct UPNPUrls* urls)
{
    if (urls)
        FreeUPNPUrls(urls);
}

struct UPNPDev* VPL_UPnPDiscover(struct UPNPUrls* urls, struct IGDdatas* data, char* lanaddr, int lanaddrlen,
                                 int* error)
{
    if (!urls || !data || !lanaddr || lanaddrlen <= 0)
        return nullptr;
    int discoverError = 0;
    UPNPDev* devlist = Discover(&discoverError);
    if (error)
        *error = discoverError;
    if (!devlist)
        return nullptr;

    LOG_INFO("List of UPNP devices found on the network :\n");
    for (UPNPDev* dev = devlist; dev; dev = dev->pNext) {
        LOG_INFO(" desc: %s\n st: %s\n\n", dev->descURL, dev->st);
    }

    std::memset(urls, 0, sizeof(*urls));
    std::memset(data, 0, sizeof(*data));
    lanaddr[0] = '\0';
    int found = UPNP_GetValidIGD(devlist, urls, data, lanaddr, lanaddrlen);
    lanaddr[lanaddrlen - 1] = '\0';
    if (found != 1) {
        if (found == 0) {
            LOG_WARN("Can't found vaild IGD device!");
        } else if (found == 2) {
            LOG_WARN("A valid IGD has been found but it reported as not connected : %s\n",
                     urls->controlURL ? urls->controlURL : "");
        } else if (found == 3) {
            LOG_WARN("An UPnP device has been found but was not recognized as an IGD : %s\n",
                     urls->controlURL ? urls->controlURL : "");
        } else {
            LOG_WARN("Internal error : %s\n", urls->controlURL ? urls->controlURL : "");
        }
        LOG_WARN("Free UPnP device list\n");
        VPL_FreeUPnPUrls(urls);
        VPL_FreeUPnPDeviceList(devlist);
        if (found != 0)
            LOG_INFO("Local LAN ip address : %s\n", lanaddr);
        return nullptr;
    }
    LOG_INFO("Found valid IGD : %s\n", urls->controlURL);
    LOG_INFO("Local LAN ip address : %s\n", lanaddr);

    VPLNet_addr_t gateway = DefaultGateway();
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&gateway);
    char gatewayText[20];
    std::snprintf(gatewayText, sizeof(gatewayText), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    LOG_INFO("Gateway ip address : %s\n", gatewayText);

    // The control URL's host must be the gateway itself, not merely a text
    // that contains its address (192.168.1.1 is inside 192.168.1.10).
    std::string host;
    int port = 0;
    if (gateway != VPLNET_ADDR_INVALID && UrlHostPort(urls->controlURL, &host, &port) && host == gatewayText) {
        return devlist;
    }
    LOG_INFO("Valid IGD device isn't default gateway, free UPnP device list\n");
    VPL_FreeUPnPUrls(urls);
    VPL_FreeUPnPDeviceList(devlist);
    return nullptr;
}

namespace {

// The table search behind FindIGDDeviceFromList, for a caller that already
// knows the address the gateway sees this device by.
int FindMapping(struct UPNPUrls* urls, struct IGDdatas* data, const char* lanaddr, const char* port, const char* proto,
                const char* description, int mode)
{
    if (!urls || !data || !urls->controlURL)
        return 0;
    const long ourPort = PortNumber(port);
    const char* ourProto = VPL_UPnPProtocolName(proto);
    for (int i = 0; i < kMaxTableEntries; ++i) {
        char index[16];
        char extPort[16] = {0}, intClient[40] = {0}, intPort[16] = {0}, protocol[8] = {0};
        char desc[96] = {0}, enabled[16] = {0}, rHost[72] = {0}, duration[24] = {0};
        std::snprintf(index, sizeof(index), "%d", i);
        int r = UPNP_GetGenericPortMappingEntry(urls->controlURL, data->first.servicetype, index, extPort, intClient,
                                                intPort, protocol, desc, enabled, rHost, duration);
        if (r != 0) {
            LOG_INFO("UPnP device IGD setting: GetGenericPortMappingEntry() returned %d (%s)", r, strupnperror(r));
            return 0;
        }
        LOG_INFO("UPnP device IGD setting: ListRedirections: %2d %s %5s->%s:%-5s '%s' '%s' %s", i, protocol, extPort,
                 intClient, intPort, desc, rHost, duration);
        const bool samePort = ourPort > 0 && PortNumber(intPort) == ourPort;
        const bool ourDescription = ContainedIn(description, desc);
        const bool ourClient = lanaddr && *lanaddr && std::strcmp(intClient, lanaddr) == 0;
        bool match;
        if (mode == 0) {
            const bool sameProto = ourProto && *protocol && strcasecmp(protocol, ourProto) == 0;
            match = sameProto && samePort && ourDescription && ourClient;
        } else {
            // Someone else holds the port: another program, or another device
            // that runs with our description.
            match = samePort && !(ourDescription && ourClient);
        }
        if (match)
            return 1;
    }
    LOG_WARN("UPnP device IGD setting: mapping table longer than %d entries; stopped reading", kMaxTableEntries);
    return 0;
}

} // namespace

int FindIGDDeviceFromList(struct UPNPUrls* urls, struct IGDdatas* data, const char* port, const char* proto,
                          const char* description, int mode)
{
    std::string lanaddr = urls ? LocalAddressTowards(urls->controlURL) : std::string();
    return FindMapping(urls, data, lanaddr.c_str(), port, proto, description, mode);
}

int VPL_SetRedirectAndTest(struct UPNPUrls* urls, struct IGDdatas* data, const char* iaddr, const char* port,
                           const char* proto, const char* description)
{
    if (!urls || !data || !urls->controlURL || !iaddr || !port || !proto) {
        LOG_WARN("VPL_SetRedirectAndTest: Wrong arguments\n");
        return VPL_ERR_INVALID;
    }
    const char* protoName = VPL_UPnPProtocolName(proto);
    if (!protoName) {
        LOG_WARN("VPL_SetRedirectAndTest: invalid protocol\n");
        return VPL_ERR_INVALID;
    }
    char externalAddress[40] = {0};
    int r = UPNP_GetExternalIPAddress(urls->controlURL, data->first.servicetype, externalAddress);
    LOG_DEBUG("IGD URLS: %s, %s\n", urls->controlURL, data->first.servicetype);
    if (r != 0) {
        LOG_WARN("VPL_SetRedirectAndTest: GetExternalIPAddress failed.\n");
    } else {
        LOG_INFO("VPL_SetRedirectAndTest: ExternalIPAddress = %s\n", externalAddress);
    }

    r = UPNP_AddPortMapping(urls->controlURL, data->first.servicetype, port, port, iaddr, description, protoName,
                            nullptr, "0");
    if (r != 0) {
        LOG_WARN("VPL_SetRedirectAndTest: AddPortMapping(%s, %s, %s) failed with code %d (%s)\n", port, port, iaddr, r,
                 strupnperror(r));
        return VPL_ERR_FAIL;
    }

    char intClient[40] = {0}, intPort[16] = {0}, desc[96] = {0}, enabled[16] = {0}, duration[24] = {0};
    r = UPNP_GetSpecificPortMappingEntry(urls->controlURL, data->first.servicetype, port, protoName, nullptr, intClient,
                                         intPort, desc, enabled, duration);
    if (r != 0) {
        LOG_WARN("VPL_SetRedirectAndTest: GetSpecificPortMappingEntry() failed with code %d (%s)\n", r,
                 strupnperror(r));
        return VPL_OK; // the gateway accepted the mapping; only the check failed
    }
    LOG_INFO("VPL_SetRedirectAndTest: InternalIP:Port = %s:%s\n", intClient, intPort);
    LOG_INFO("VPL_SetRedirectAndTest: external %s:%s %s is redirected to internal %s:%s (duration=%s)\n",
             externalAddress, port, protoName, intClient, intPort, duration);
    if (std::strcmp(intClient, iaddr) != 0 || PortNumber(intPort) != PortNumber(port)) {
        LOG_WARN("VPL_SetRedirectAndTest: port %s %s is redirected to %s:%s, not to this device\n", port, protoName,
                 intClient, intPort);
        return VPL_ERR_FAIL;
    }
    return VPL_OK;
}

int VPL_QueryAndSetRedirect(struct UPNPUrls* urls, struct IGDdatas* data, const char* lanaddr, const char* port,
                            const char* proto, const char* description, int mode)
{
    // Unusable arguments set nothing, which is all the answer 0 says: the
    // worker that calls this treats every answer but 1 alike.
    if (!lanaddr || !port || !proto) {
        LOG_WARN("VPL_QuesySetRedirectAndTest: Wrong arguments\n");
        return 0;
    }
    if (!VPL_UPnPProtocolName(proto)) {
        LOG_WARN("VPL_QuesySetRedirectAndTest: invalid protocol\n");
        return 0;
    }
    if (FindMapping(urls, data, lanaddr, port, proto, description, mode))
        return 0;
    int rv = VPL_SetRedirectAndTest(urls, data, lanaddr, port, proto, description);
    return rv == VPL_OK ? 1 : rv;
}

void VPL_RemoveRedirect(struct UPNPUrls* urls, struct IGDdatas* data, const char* port, const char* proto,
                        const char* description)
{
    if (!urls || !data || !urls->controlURL || !port || !proto) {
        LOG_WARN("VPL_RemoveRedirect: invalid arguments\n");
        return;
    }
    const char* protoName = VPL_UPnPProtocolName(proto);
    if (!protoName) {
        LOG_WARN("VPL_RemoveRedirect: protocol invalid, proto = %s\n", proto);
        return;
    }
    if (!FindIGDDeviceFromList(urls, data, port, protoName, description, 0))
        return;
    int r = UPNP_DeletePortMapping(urls->controlURL, data->first.servicetype, port, protoName, nullptr);
    LOG_INFO("VPL_RemoveRedirect returned : %d\n", r);
}
