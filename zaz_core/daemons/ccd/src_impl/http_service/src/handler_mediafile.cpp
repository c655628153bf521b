// The "mediafile" handler: a media file kept on another device of the user
// is asked of that device's engine through the tunnel, the request passed on
// as the client sent it, only without this device's credentials.
#include <cinttypes>
#include <string>
#include <vector>

#include "HttpStream.h"
#include "handlers.h"
#include "http_service.h"
#include "http_svc.h"
#include "log.h"
#include "vpl_http_uri.h"

namespace HttpSvc {
namespace Ccd {

Handler_mediafile::Handler_mediafile(HttpStream* hs) : Handler(hs)
{
    LOG_INFO("Handler_mediafile[%p]: Created for HttpStream[%p]", (void*)this, (void*)hs);
}

Handler_mediafile::~Handler_mediafile()
{
    LOG_INFO("Handler_mediafile[%p]: Destroyed", (void*)this);
}

int Handler_mediafile::_Run()
{
    LOG_INFO("Handler_mediafile[%p]: Run", (void*)this);
    // A refusal has been answered; the connection ends after it.
    int rv = CheckReqHeaders(hs);
    if (rv != 0) {
        return rv;
    }
    const std::string uri = hs->GetUri();
    std::vector<std::string> segments;
    VPLHttp_SplitUri(uri, segments);
    // "/mediafile/tag/<device id>/<what the other engine serves>..."
    const bool formOk = segments.size() >= 4 && segments[1] == "tag" && !segments[3].empty();
    uint64_t deviceId = 0;
    if (!HttpSvc_TunnelTargetDevice(hs, this, "Handler_mediafile", formOk, HttpSvc_ParseLeadingDecimalU64, segments,
                                    deviceId)) {
        return 0;
    }
    hs->RemoveReqHeader(HTTPSVC_HDR_SERVICE_TICKET);
    hs->RemoveReqHeader(HTTPSVC_HDR_SESSION_HANDLE);
    LOG_INFO("Handler_mediafile[%p]: Target device_id: %" PRIu64, (void*)this, deviceId);
    // The tunnel answers its own failures; the rest of the path and the query
    // are the other engine's business.
    return ForwardToServerCcd(hs);
}

} // namespace Ccd
} // namespace HttpSvc
