// The frame every service operation runs through: write the request into
// one call's buffer, send it, parse the answer into a response message, and
// turn the service's verdict into an engine code.
#ifndef RUDIZ_SOAP_OPERATION_H
#define RUDIZ_SOAP_OPERATION_H

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "log.h"
#include "rudiz_soap_call.h"
#include "vpl_http_util.h"

// How a service reports its verdict and what its callers receive.
enum class VerdictStyle {
    Identity,  // answer copied to the caller also on a service error; 908 is a bad login
    Update,    // answer copied only on success; 908 is a bad login
    Directory, // answer copied only on success; every code mapped alike
};

struct SoapService {
    const char* pathWord;
    const char* serviceName;
    const char* elementFormat; // operation element
    const char* answerFormat;  // answer element
    VerdictStyle style;
};

extern const SoapService kIasService;
extern const SoapService kNusService;
extern const SoapService kVsdsService;

int SoapService_CreateProxy(const SoapService& service, const char* server, uint16_t port, VPLSoapProxy** proxy);
int SoapService_DestroyProxy(VPLSoapProxy* proxy);

// A server decides what its error texts hold; the log keeps this much of one.
const int kLoggedServerText = 256;

// State: the parse state that fills a Resp from the named answer element.
// Verdict: (const Resp&, std::string& message) -> service error code.
// With parseIntoCaller the answer fills the caller's message directly.
template <class State, class Req, class Resp, class Verdict>
int SoapService_Run(const SoapService& service, const char* operation, VPLSoapProxy* proxy, uint64_t timeout,
                    void (*writeRequest)(VPLXmlWriter*, const Req&), const Req& request, Resp& response,
                    Verdict verdict, bool parseIntoCaller = false)
{
    if (!proxy)
        return VPL_ERR_INVALID;
    Resp local;
    Resp* target = parseIntoCaller ? &response : &local;
    void* buffer = malloc(VPLSOAP_REQUEST_BUFFER_SIZE);
    if (!buffer)
        return VPL_ERR_NOMEM;

    const std::string ns = VPLSoap_ServiceNamespace(service.pathWord);
    char element[90];
    snprintf(element, sizeof(element), service.elementFormat, operation);
    VPLXmlWriter* writer = VPLXmlWriter_Start(buffer, VPLSOAP_REQUEST_BUFFER_SIZE);
    VPLSoap_WriteOperationStart(writer, element, ns.c_str());
    writeRequest(writer, request);

    char answer[90];
    snprintf(answer, sizeof(answer), service.answerFormat, operation);
    State state(answer, target);
    const std::string action = ns + "/" + operation;
    int rv = VPLSoapProxy_Call_common(proxy, service.serviceName, action.c_str(), writer, state.GetReader(), timeout);
    // A server's text may quote what the request sent, a password included:
    // the request's secrets are masked in every line that shows such text.
    std::vector<std::string> secrets;
    if (rv == 0) {
        const char* sent = VPLXmlWriter_Finish(writer, nullptr);
        secrets = VPLHttp_CredentialValues(sent ? sent : "");
    }
    free(buffer);
    if (rv != 0)
        return rv;
    if (state.HasError()) {
        LOG_WARN("Error in %s response: %.*s", operation, kLoggedServerText,
                 VPLHttp_MaskValues(state.GetErrorDetail(), secrets).c_str());
        return VPL_ERR_BAD_RESPONSE;
    }
    if (!target->IsInitialized()) {
        LOG_WARN("Incomplete %s response: %s", operation, target->InitializationErrorString().c_str());
        return VPL_ERR_BAD_RESPONSE;
    }

    std::string message;
    int code = verdict(*target, message);
    if (code == 0 || service.style == VerdictStyle::Identity) {
        if (!parseIntoCaller)
            response.CopyFrom(*target);
    }
    if (code == 0)
        return 0;
    LOG_ERROR("error %d: %.*s", code, kLoggedServerText, VPLHttp_MaskValues(message, secrets).c_str());
    if (code == 908 && service.style != VerdictStyle::Directory)
        return VPL_ERR_INVALID_LOGIN;
    return VPLSoapUtil_InfraErrToVPLErr(code);
}

#endif
