// The "rexe" handler: a request to run a program on another device of the
// user goes through the tunnel to that device's engine, for the caller whose
// session it names.
#include <cinttypes>
#include <string>
#include <vector>

#include "HttpStream.h"
#include "handlers.h"
#include "http_service.h"
#include "log.h"
#include "vpl_http_uri.h"

namespace HttpSvc {
namespace Ccd {

Handler_rexe::Handler_rexe(HttpStream* hs) : Handler(hs)
{
    LOG_INFO("Handler_rexe[%p]: Created for HttpStream[%p]", (void*)this, (void*)hs);
}

Handler_rexe::~Handler_rexe()
{
    LOG_INFO("Handler_rexe[%p]: Destroyed", (void*)this);
}

int Handler_rexe::_Run()
{
    LOG_INFO("Handler_rexe[%p]: Run", (void*)this);
    // Who asks: the caller's session must be the signed-in user's. A refusal
    // ends the connection after its answer.
    int rv = CheckReqHeaders(hs);
    if (rv != 0) {
        return rv;
    }
    const std::string uri = hs->GetUri();
    std::vector<std::string> segments;
    VPLHttp_SplitUri(uri, segments);
    // "/rexe/execute/<device id>/<application>/<key>/<minimum version>"
    const bool formOk = segments.size() >= 6 && segments[1] == "execute";
    uint64_t deviceId = 0;
    if (!HttpSvc_TunnelTargetDevice(hs, this, "Handler_rexe", formOk, HttpSvc_ParseDecimalU64, segments, deviceId)) {
        return 0;
    }
    LOG_INFO("Handler_rexe[%p]: URI: %s", (void*)this, HttpSvc_UriForLog(uri).c_str());
    LOG_INFO("Handler_rexe[%p]: Target device_id: %" PRIu64, (void*)this, deviceId);
    rv = ForwardToServerCcd(hs);
    if (rv != 0) {
        LOG_ERROR("Handler_rexe[%p]: ForwardToServerCcd() failed, rv = %d", (void*)this, rv);
        if (hs->RespHeaderSent()) {
            // Part of the other engine's answer went out: only closing the
            // connection tells the client.
            return rv;
        }
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
    }
    return 0;
}

} // namespace Ccd
} // namespace HttpSvc
