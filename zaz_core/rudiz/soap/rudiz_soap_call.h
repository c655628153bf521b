// One SOAP call over HTTPS: the proxy record naming a service endpoint, and
// the function that posts a written request and streams the answer into an
// XML reader.
#ifndef RUDIZ_SOAP_CALL_H
#define RUDIZ_SOAP_CALL_H

#include <stdint.h>

#include <string>

#include "rudiz_soap.h"
#include "rudiz_xml.h"
#include "vplhttp2.h"

#define VPLSOAP_PROTOCOL_HTTP 0
#define VPLSOAP_PROTOCOL_HTTPS 1

// The size of one call's request buffer (writer record and text).
#define VPLSOAP_REQUEST_BUFFER_SIZE 16384

typedef struct VPLSoapProxy {
    int protocol; // VPLSOAP_PROTOCOL_*
    // Kept by reference: the owner may change the name in place, and later
    // calls use the changed name.
    const char* server;
    uint16_t port;
    const char* pathWord; // "ias", "nus" or "vsds"
    const char* spare1;
    const char* spare2;
} VPLSoapProxy;

int VPLSoapProxy_Init(VPLSoapProxy* proxy, int protocol, const char* server, uint16_t port, const char* pathWord,
                      const char* spare1, const char* spare2);
// The caller frees the record.
int VPLSoapProxy_Destroy(VPLSoapProxy* proxy);

// Posts the finished request to "<protocol>://<server>:<port>/<path word>/services/<service>"
// with the quoted action as SOAPAction; every piece of the answer goes to the
// reader. 0 after an HTTP 200, else an engine code. Refused (VPL_ERR_INVALID)
// over anything but https unless credentials over http are allowed: every
// call carries session credentials or passwords.
int VPLSoapProxy_Call_common(VPLSoapProxy* proxy, const char* serviceName, const char* soapAction, VPLXmlWriter* writer,
                             VPLXmlReader* reader, uint64_t timeout);

// The deployment's service domain, inside every service namespace
// ("urn:<path word>.wsapi.<domain>").
void VPLSoap_SetServiceDomain(const char* domain);
std::string VPLSoap_ServiceNamespace(const char* pathWord);

// SOAP requests and answers go to the engine log (credentials masked) only
// when this is on; it is off by default.
void VPLSoap_SetHttpDebug(bool debug);

#endif
