#include "rudiz_soap.h"

#include "log.h"
#include "vpl_error.h"

extern "C" void VPLSoap_WriteEnvelopeStart(VPLXmlWriter* writer)
{
    VPLXmlWriter_AppendRaw(writer, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    VPLXmlWriter_OpenElement(writer, "S:Envelope", 2, "xmlns:S", VPLSOAP_ENVELOPE_NS, "xmlns:xsi", VPLSOAP_XSI_NS);
    VPLXmlWriter_OpenElement(writer, "S:Body", 0);
}

extern "C" void VPLSoap_WriteOperationStart(VPLXmlWriter* writer, const char* operation, const char* serviceNamespace)
{
    VPLSoap_WriteEnvelopeStart(writer);
    VPLXmlWriter_OpenElement(writer, operation, 1, "xmlns", serviceNamespace);
}

extern "C" int VPLSoapUtil_InfraErrToVPLErr(int infraErr)
{
    if (infraErr <= 0)
        return infraErr;
    if (infraErr < 10000)
        return -30000 - infraErr;
    LOG_ERROR("Error code (%d) not in expected range!", infraErr);
    return VPL_ERR_BAD_RESPONSE;
}
