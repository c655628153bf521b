#include "rudiz_ias_client.h"
#include "rudiz_ias_service_types.xml.h"
#include "soap_operation.h"

using namespace rudiz::ias;

int VPLIas_CreateProxy(const char* server, uint16_t port, VPLSoapProxy** proxy)
{
    return SoapService_CreateProxy(kIasService, server, port, proxy);
}

int VPLIas_DestroyProxy(VPLSoapProxy* proxy)
{
    return SoapService_DestroyProxy(proxy);
}

namespace {

template <class Resp>
int iasVerdict(const Resp& r, std::string& message)
{
    message = r.header().errormessage();
    return r.header().errorcode();
}

} // namespace

#define IAS_OPERATION(Op)                                                                                              \
    int VPLIas_##Op(VPLSoapProxy* proxy, uint64_t timeout, const Op##RequestType& request, Op##ResponseType& response) \
    {                                                                                                                  \
        return SoapService_Run<ParseState##Op##ResponseType>(kIasService, #Op, proxy, timeout,                         \
                                                             WriteXml##Op##RequestType, request, response,             \
                                                             iasVerdict<Op##ResponseType>);                            \
    }

IAS_OPERATION(ExternalLogin)
IAS_OPERATION(CreateAcceptedPairingToken)
IAS_OPERATION(GetSessionKey)
IAS_OPERATION(Login)
IAS_OPERATION(Logout)
IAS_OPERATION(RegisterVirtualDevice)
IAS_OPERATION(RenewVirtualDeviceCredentials)
IAS_OPERATION(GetServerKey)
IAS_OPERATION(CreateUserAndAccount)
