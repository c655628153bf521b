#include <stdio.h>

#include <atomic>
#include <mutex>
#include <string>

#include "log.h"
#include "rudiz_soap_call.h"
#include "vpl_time.h"

namespace {

std::mutex g_domainMutex;
std::string g_domain = "orvo.com";
std::atomic<bool> g_httpDebug{false};

const char* protocolText(int protocol)
{
    switch (protocol) {
    case VPLSOAP_PROTOCOL_HTTP:
        return "http";
    case VPLSOAP_PROTOCOL_HTTPS:
        return "https";
    default:
        return "error";
    }
}

// Only a 200 answer is the operation's answer: the body of an error status
// (an HTML page, a fault) is drained, so the status decides the result.
int feedReader(VPLHttp2* http, void* ctx, const char* buf, uint32_t count)
{
    if (http->GetStatusCode() != 200)
        return (int)count;
    return (int)VPLXmlReader_Parse(buf, count, static_cast<VPLXmlReader*>(ctx));
}

} // namespace

int VPLSoapProxy_Init(VPLSoapProxy* proxy, int protocol, const char* server, uint16_t port, const char* pathWord,
                      const char* spare1, const char* spare2)
{
    if (!proxy)
        return VPL_ERR_INVALID;
    proxy->protocol = protocol;
    proxy->server = server;
    proxy->port = port;
    proxy->pathWord = pathWord;
    proxy->spare1 = spare1;
    proxy->spare2 = spare2;
    return 0;
}

int VPLSoapProxy_Destroy(VPLSoapProxy* proxy)
{
    if (!proxy)
        return VPL_ERR_INVALID;
    return 0;
}

void VPLSoap_SetServiceDomain(const char* domain)
{
    std::lock_guard<std::mutex> lock(g_domainMutex);
    g_domain = domain ? domain : "";
}

std::string VPLSoap_ServiceNamespace(const char* pathWord)
{
    std::lock_guard<std::mutex> lock(g_domainMutex);
    return std::string("urn:") + pathWord + ".wsapi." + g_domain;
}

void VPLSoap_SetHttpDebug(bool debug)
{
    g_httpDebug.store(debug);
}

int VPLSoapProxy_Call_common(VPLSoapProxy* proxy, const char* serviceName, const char* soapAction, VPLXmlWriter* writer,
                             VPLXmlReader* reader, uint64_t timeout)
{
    if (!proxy || !proxy->server || !proxy->pathWord || !serviceName || !soapAction || !writer || !reader) {
        return VPL_ERR_INVALID;
    }
    const char* protocol = protocolText(proxy->protocol);
    if (proxy->protocol != VPLSOAP_PROTOCOL_HTTPS && !VPLHttp2_GetAllowCredentialsOverHttp()) {
        LOG_ERROR("Refusing SOAP call over %s: credentials travel only over https", protocol);
        return VPL_ERR_INVALID;
    }
    char* url = nullptr;
    if (asprintf(&url, "%s://%s:%hu/%s/services/%s", protocol, proxy->server, proxy->port, proxy->pathWord,
                 serviceName) < 0) {
        return VPL_ERR_NOMEM;
    }
    std::string urlText(url);
    free(url);
    std::string action = std::string("\"") + soapAction + "\"";

    VPLHttp2 http;
    http.SetUri(urlText);
    http.SetTimeout(timeout);
    http.SetDebug(g_httpDebug.load());
    http.AddRequestHeader("SOAPAction", action);
    http.AddRequestHeader("Content-Type", "text/xml; charset=utf-8");

    size_t needed = 0;
    const char* text = VPLXmlWriter_Finish(writer, &needed);
    if (!text) {
        LOG_WARN("Unexpected overflow!");
        return VPL_ERR_SOAP_OVERFLOW;
    }

    VPLTime_t start = VPLTime_GetMonotonicTime();
    http.useOnce();
    int rv = http.Post(std::string(text), feedReader, reader, nullptr, nullptr);
    int status = http.GetStatusCode();
    if (rv < 0) {
        LOG_WARN("VPLHttp_Request returned %d", rv);
    } else if (status != 200) {
        LOG_WARN("HTTP result: %d", status);
        rv = (status >= 500 && status <= 599) ? VPL_ERR_HTTP_SERVER_ERROR : VPL_ERR_HTTP_STATUS;
    } else {
        rv = 0;
    }
    VPLTime_t elapsed = VPLTime_GetMonotonicTime() - start;
    LOG_INFO("SOAP timing: %s %s: %llums", proxy->pathWord, soapAction, (unsigned long long)(elapsed / 1000));
    return rv;
}
