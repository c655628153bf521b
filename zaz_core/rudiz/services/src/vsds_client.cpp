#include "rudiz_vs_directory_service_types.xml.h"
#include "rudiz_vsds_client.h"
#include "soap_operation.h"

using namespace rudiz::vsDirectory;

int VPLVsDirectory_CreateProxy(const char* server, uint16_t port, VPLSoapProxy** proxy)
{
    return SoapService_CreateProxy(kVsdsService, server, port, proxy);
}

int VPLVsDirectory_DestroyProxy(VPLSoapProxy* proxy)
{
    return SoapService_DestroyProxy(proxy);
}

namespace {

template <class Out>
int vsdsVerdict(const Out& out, std::string& message)
{
    message = out.error().errordetail();
    return out.error().errorcode();
}

} // namespace

#define VSDS_OPERATION(Op, intoCaller)                                                                                 \
    int VPLVsDirectory_##Op(VPLSoapProxy* proxy, uint64_t timeout, const Op##Input& in, Op##Output& out)               \
    {                                                                                                                  \
        return SoapService_Run<ParseState##Op##Output>(kVsdsService, #Op, proxy, timeout, WriteXml##Op##Input, in,     \
                                                       out, vsdsVerdict<Op##Output>, intoCaller);                      \
    }

VSDS_OPERATION(AddDataSet, false)
VSDS_OPERATION(DeleteDataSet, false)
VSDS_OPERATION(LinkDevice, false)
VSDS_OPERATION(UnlinkDevice, false)
VSDS_OPERATION(SetDeviceName, false)
VSDS_OPERATION(ListUserStorage, false)
// The caller's output receives the answer directly, whatever the verdict.
VSDS_OPERATION(UpdateDeviceInfo, true)
VSDS_OPERATION(GetCloudInfo, false)
