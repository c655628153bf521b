// SOAP 1.1 support shared by the engine's infrastructure service clients: the
// request envelope written through the XML writer, and the mapping of service
// error codes to engine result codes.
#ifndef RUDIZ_SOAP_H
#define RUDIZ_SOAP_H

#include "rudiz_xml.h"
#include "vpl_error.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VPLSOAP_ENVELOPE_NS "http://schemas.xmlsoap.org/soap/envelope/"
#define VPLSOAP_XSI_NS "http://www.w3.org/2001/XMLSchema-instance"

// The XML declaration, then "S:Envelope" and "S:Body" left open.
void VPLSoap_WriteEnvelopeStart(VPLXmlWriter* writer);
// The envelope's opening, then the operation element with xmlns = the
// service namespace, left open for the request's fields.
void VPLSoap_WriteOperationStart(VPLXmlWriter* writer, const char* operation, const char* serviceNamespace);

// 0 and negative codes unchanged; 1..9999 become -30000 - code; larger codes
// are not expected and become VPL_ERR_BAD_RESPONSE.
int VPLSoapUtil_InfraErrToVPLErr(int infraErr);

#ifdef __cplusplus
}
#endif

#endif
