// The "cmd" handler: a command request for another device of the user goes
// through the tunnel to that device's engine.
#include <string>
#include <vector>

#include "HttpStream.h"
#include "file_utils.h"
#include "handlers.h"
#include "http_service.h"
#include "log.h"
#include "vpl_http_uri.h"

namespace HttpSvc {
namespace Ccd {

Handler_cmd::Handler_cmd(HttpStream* hs) : Handler(hs)
{
    LOG_INFO("Handler_cmd[%p]: Created for HttpStream[%p]", (void*)this, (void*)hs);
}

Handler_cmd::~Handler_cmd()
{
    LOG_INFO("Handler_cmd[%p]: Destroyed", (void*)this);
}

// The per-launch credential of the service gates this handler; it runs no
// session-header check of its own.
int Handler_cmd::_Run()
{
    const std::string uri = hs->GetUri();
    std::vector<std::string> segments;
    VPLHttp_SplitUri(uri, segments);
    // "/cmd/<device id: 16 hexadecimal digits>/..."
    uint64_t deviceId = segments.size() < 2 ? 0 : Util_ParseHexU64(segments[1].c_str());
    if (deviceId == 0) {
        LOG_ERROR("Handler_cmd[%p]: Unexpected URI: uri %s", (void*)this, uri.c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    hs->SetDeviceId(deviceId);
    return ForwardToServerCcd(hs);
}

} // namespace Ccd
} // namespace HttpSvc
