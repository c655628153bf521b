#include <new>

#include "soap_operation.h"

const SoapService kIasService = {"ias", "IdentityAuthenticationSOAP", "%s", "%sResponse", VerdictStyle::Identity};
const SoapService kNusService = {"nus", "NetUpdateSOAP", "%s", "%sResponse", VerdictStyle::Update};
const SoapService kVsdsService = {"vsds", "VirtualStorageDirectoryServicesSOAP", "%sInput", "%sOutput",
                                  VerdictStyle::Directory};

int SoapService_CreateProxy(const SoapService& service, const char* server, uint16_t port, VPLSoapProxy** proxy)
{
    if (!proxy)
        return VPL_ERR_INVALID;
    *proxy = nullptr;
    if (!server)
        return VPL_ERR_INVALID;
    VPLSoapProxy* p = new (std::nothrow) VPLSoapProxy;
    if (!p)
        return VPL_ERR_NOMEM;
    VPLSoapProxy_Init(p, VPLSOAP_PROTOCOL_HTTPS, server, port, service.pathWord, "", "");
    *proxy = p;
    return 0;
}

int SoapService_DestroyProxy(VPLSoapProxy* proxy)
{
    int rv = VPLSoapProxy_Destroy(proxy);
    delete proxy;
    return rv;
}
