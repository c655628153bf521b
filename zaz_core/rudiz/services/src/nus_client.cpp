#include "rudiz_nus_client.h"
#include "rudiz_nus_service_types.xml.h"
#include "soap_operation.h"

using namespace rudiz::nus;

int VPLNus_CreateProxy(const char* server, uint16_t port, VPLSoapProxy** proxy)
{
    return SoapService_CreateProxy(kNusService, server, port, proxy);
}

int VPLNus_DestroyProxy(VPLSoapProxy* proxy)
{
    return SoapService_DestroyProxy(proxy);
}

int VPLNus_GetSystemUpdate(VPLSoapProxy* proxy, uint64_t timeout, const GetSystemUpdateRequestType& request,
                           GetSystemUpdateResponseType& response)
{
    return SoapService_Run<ParseStateGetSystemUpdateResponseType>(
        kNusService, "GetSystemUpdate", proxy, timeout, WriteXmlGetSystemUpdateRequestType, request, response,
        [](const GetSystemUpdateResponseType& r, std::string& message) {
            message = r.base().errormessage();
            return (int)r.base().errorcode();
        });
}
