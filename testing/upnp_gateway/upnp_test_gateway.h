// A loopback Internet-gateway device for tests: its description document and
// the WAN IP connection actions that port mapping uses, over a mapping table
// the test can fill, inspect and make refuse new mappings.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct UPNPDev;

namespace zaz::test {

struct UpnpPortMapping {
    std::string remoteHost;
    std::string externalPort;
    std::string protocol;
    std::string internalPort;
    std::string internalClient;
    std::string enabled = "1";
    std::string description;
    std::string leaseDuration = "0";
};

class UpnpTestGateway {
public:
    // Listens on bindHost (a loopback address) on a free port.
    explicit UpnpTestGateway(const std::string& bindHost = "127.0.0.1");
    ~UpnpTestGateway();
    UpnpTestGateway(const UpnpTestGateway&) = delete;
    UpnpTestGateway& operator=(const UpnpTestGateway&) = delete;

    bool running() const;
    const std::string& host() const { return host_; }
    int port() const { return port_; }
    std::string descriptionUrl() const;

    void setConnected(bool connected);
    void setExternalAddress(const std::string& address);
    // Every AddPortMapping fails with this UPnP error (0: accept them).
    void setAddFault(int errorCode);
    void addMapping(const UpnpPortMapping& mapping);
    std::vector<UpnpPortMapping> mappings() const;
    // How often a SOAP action was called.
    int calls(const std::string& action) const;

private:
    struct State;
    std::string host_;
    int port_ = -1;
    std::shared_ptr<State> state_;
};

// A device list as discovery returns it (freed with freeUPNPDevlist), holding
// one gateway at the given description URL.
UPNPDev* MakeUpnpDeviceList(const std::string& descriptionUrl);

// While it lives, the port-mapping calls' discovery finds the gateway at a
// description URL (none for an empty one), and 127.0.0.1 is the default
// gateway. One at a time.
class UpnpDiscoveryRedirect {
public:
    explicit UpnpDiscoveryRedirect(const std::string& descriptionUrl);
    ~UpnpDiscoveryRedirect();
    UpnpDiscoveryRedirect(const UpnpDiscoveryRedirect&) = delete;
    UpnpDiscoveryRedirect& operator=(const UpnpDiscoveryRedirect&) = delete;
    void setDescriptionUrl(const std::string& descriptionUrl);
};

} // namespace zaz::test
