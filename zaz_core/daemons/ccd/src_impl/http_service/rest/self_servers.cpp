// Local programs that serve commands or data streams tell the engine where
// their servers listen: the command server (id 100), the I/O-stream server
// (id 200) and I/O-stream channels (the first free id from 1 to 100), kept in
// the signed-in user's record.
#include <arpa/inet.h>

#include <cinttypes>
#include <string>

#include "HttpStream.h"
#include "cache_iot.h"
#include "ccd_error.h"
#include "ccd_json.h"
#include "handler_iot.h"
#include "log.h"
#include "rest_json.h"

namespace HttpSvc {
namespace Ccd {

namespace {

constexpr uint32_t kCommandServerId = 100;
constexpr uint32_t kIostreamServerId = 200;
constexpr int64_t kMaxPort = 65535;
// No more channels can be registered (a code without a text of its own).
constexpr int kIostreamLimit = -19012;

// A literal IPv4 address in dotted-decimal form and nothing else: the
// registry hands the address to the IoT notifier, which connects to it.
bool IsIpv4Literal(const std::string& text)
{
    struct in_addr addr;
    return text.find('\0') == std::string::npos && inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

// Segment 3 as a server id: decimal digits only, at most 32 bits.
bool ServerIdInUri(const std::string& text, uint32_t& id)
{
    uint64_t value = 0;
    if (!HttpSvc_ParseDecimalU64(text, value) || value > UINT32_MAX) {
        return false;
    }
    id = (uint32_t)value;
    return true;
}

} // namespace

int Handler_iot::postOrDelete(Resource post, Resource del)
{
    if (!credentialOr401("Invalid App Ticket.")) {
        return 0;
    }
    const std::string method = hs->GetMethod();
    if (method == "POST") {
        return (this->*post)();
    }
    if (method == "DELETE") {
        return (this->*del)();
    }
    LOG_ERROR("Handler_iot[%p]: Invalid method %s", (void*)this, method.c_str());
    replyMethodNotAllowed(hs, "POST, DELETE");
    return 0;
}

int Handler_iot::handle_self_commands()
{
    return postOrDelete(&Handler_iot::handle_self_commands_POST, &Handler_iot::handle_self_commands_DELETE);
}

int Handler_iot::handle_self_iostreams()
{
    return postOrDelete(&Handler_iot::handle_self_iostreams_POST, &Handler_iot::handle_self_iostreams_DELETE);
}

int Handler_iot::handle_self_iostrmchannels()
{
    return postOrDelete(&Handler_iot::handle_self_iostrmchannels_POST, &Handler_iot::handle_self_iostreams_DELETE);
}

int Handler_iot::handle_self_iostreams_POST()
{
    return registerIostreamServer(false);
}

int Handler_iot::handle_self_iostrmchannels_POST()
{
    return registerIostreamServer(true);
}

bool Handler_iot::readServerAddress(JSON_Node& body, std::string& ipAddr, uint32_t& port)
{
    if (!readJsonBody(body)) {
        return false;
    }
    if (JSON_getString(&body, "ipAddr", ipAddr) != 0) {
        ipAddr = "127.0.0.1";
    }
    int64_t number = 0;
    if (JSON_getInt64(&body, "port", number) != 0) {
        LOG_ERROR("Handler_iot[%p]: Param (port) missing in request", (void*)this);
        replyError(400, CCD_ERROR_REST_INVALID_PARAMETERS, "Parameter 'port' missing in request JSON.");
        return false;
    }
    LOG_DEBUG("ipAddr = %s", ipAddr.c_str());
    LOG_DEBUG("port = %" PRId64, number);
    if (!IsIpv4Literal(ipAddr)) {
        LOG_ERROR("Handler_iot[%p]: ipAddr is not an IPv4 address", (void*)this);
        replyError(400, CCD_ERROR_REST_INVALID_PARAMETERS, "Parameter 'ipAddr' is not an IPv4 address.");
        return false;
    }
    // The whole number must be a port: cut to fewer bits it would name
    // another server than the one the program registered.
    if (number < 1 || number > kMaxPort) {
        LOG_ERROR("Handler_iot[%p]: port %" PRId64 " out of range", (void*)this, number);
        replyError(400, CCD_ERROR_REST_INVALID_PARAMETERS, "Parameter 'port' out of range.");
        return false;
    }
    port = (uint32_t)number;
    return true;
}

int Handler_iot::handle_self_commands_POST()
{
    JSON_Node body;
    std::string ipAddr;
    uint32_t port = 0;
    if (!readServerAddress(body, ipAddr, port)) {
        return 0;
    }
    std::string serviceType;
    (void)JSON_getString(&body, "serviceType", serviceType);
    LOG_DEBUG("serviceType = %s", serviceType.c_str());
    int rv = Cache_RegisterIotCommandServer(kCommandServerId, ipAddr, port, serviceType);
    if (rv != 0) {
        LOG_ERROR("Handler_iot[%p]: Failed to register a command server in cache: err %d", (void*)this, rv);
        return replyError(500, CCD_ERROR_REST_INTERNAL, "Failed to register Command Server.");
    }
    nlohmann::ordered_json reply;
    reply["commandId"] = std::to_string(kCommandServerId);
    HttpSvc_Utils_SetCompleteResponse(hs, 200, JsonText(reply), HTTPSVC_CONTENT_TYPE_JSON);
    return 0;
}

int Handler_iot::registerIostreamServer(bool channel)
{
    JSON_Node body;
    std::string ipAddr;
    uint32_t port = 0;
    if (!readServerAddress(body, ipAddr, port)) {
        return 0;
    }
    uint32_t id = kIostreamServerId;
    // A channel's id is found and taken in one step of the cache, so that
    // two channels registered at once never share an id.
    int rv = channel ? Cache_RegisterIotIostreamChannel(ipAddr, port, id)
                     : Cache_RegisterIotIostreamServer(id, ipAddr, port);
    if (rv == CCD_ERROR_LIMIT_REACHED && channel) {
        LOG_ERROR("Handler_iot[%p]: No free iotstream available %d", (void*)this, 0);
        return replyError(400, kIostreamLimit, "Num iostream exceeds limit");
    }
    if (rv != 0) {
        LOG_ERROR("Handler_iot[%p]: Failed to regsiter iostream server in cache: err %d", (void*)this, rv);
        return replyError(500, CCD_ERROR_REST_INTERNAL, "Failed to register IOStream Server.");
    }
    nlohmann::ordered_json reply;
    reply["iostreamId"] = std::to_string(id);
    HttpSvc_Utils_SetCompleteResponse(hs, 200, JsonText(reply), HTTPSVC_CONTENT_TYPE_JSON);
    return 0;
}

int Handler_iot::handle_self_commands_DELETE()
{
    return unregisterServer(true);
}

int Handler_iot::handle_self_iostreams_DELETE()
{
    return unregisterServer(false);
}

int Handler_iot::unregisterServer(bool command)
{
    const char* kind = command ? "command" : "iostream";
    if (uriSegments.size() < 4) {
        return replyInvalidUri();
    }
    uint32_t id = 0;
    if (!ServerIdInUri(uriSegments[3], id)) {
        LOG_ERROR("Handler_iot[%p]: Invalid %sId %s", (void*)this, kind, uriSegments[3].c_str());
        return command ? replyError(400, CCD_ERROR_REST_INTERNAL, "Invalid Command ID in URI.")
                       : replyError(400, CCD_ERROR_REST_INVALID_IOSTREAM_ID, "Invalid IOStream ID in URI.");
    }
    LOG_DEBUG("%sId = %u", kind, id);
    int rv = command ? Cache_UnregisterIotCommandServer(id) : Cache_UnregisterIotIostreamServer(id);
    if (rv == CCD_ERROR_NOT_FOUND) {
        LOG_INFO("Handler_iot[%p]: %s %u does not exist - reporting success", (void*)this,
                 command ? "CommandId" : "IostreamId", id);
    } else if (rv != 0) {
        LOG_ERROR("Handler_iot[%p]: Failed to unregsiter %s server in cache: err %d", (void*)this, kind, rv);
        return replyError(500, CCD_ERROR_REST_INTERNAL,
                          command ? "Failed to unregister Command Server." : "Failed to unregister IOStream Server.");
    }
    HttpSvc_Utils_SetCompleteResponseNoBody(hs, 200);
    return 0;
}

} // namespace Ccd
} // namespace HttpSvc
