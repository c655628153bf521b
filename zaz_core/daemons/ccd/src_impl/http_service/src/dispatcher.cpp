// The dispatcher: the first path segment of the request picks the handler
// class from a table complete before the first request.
#include <map>
#include <new>
#include <string>
#include <vector>

#include "HttpStream.h"
#include "ccd_error.h"
#include "handler_das.h"
#include "handler_iot.h"
#include "handler_minidms.h"
#include "handlers.h"
#include "http_svc.h"
#include "log.h"
#include "vpl_http_uri.h"

namespace HttpSvc {
namespace Ccd {

int Handler::Run()
{
    if (hasRun) {
        return -1;
    }
    hasRun = true;
    return _Run();
}

namespace {

template <class T>
Handler* createHandler(HttpStream* hs)
{
    return new (std::nothrow) T(hs);
}

using Factory = Handler* (*)(HttpStream*);

const std::map<std::string, Factory>& PrefixTable()
{
    static const std::map<std::string, Factory> table = {
        {"cloud", &createHandler<Handler_iot>},         {"self", &createHandler<Handler_iot>},
        {"peer", &createHandler<Handler_iot>},          {"cmd", &createHandler<Handler_cmd>},
        {"ds", &createHandler<Handler_ds>},             {"rexe", &createHandler<Handler_rexe>},
        {"mm", &createHandler<Handler_mm>},       {"mediafile", &createHandler<Handler_mediafile>},
        {"share", &createHandler<Handler_share>},    {"rf", &createHandler<Handler_rf>},
        {"media_rf", &createHandler<Handler_rf>},       {"das", &createHandler<Handler_das>},
        {"minidms", &createHandler<Handler_minidms>},   {"vistrel", &createHandler<Handler_vistrel>},
        {"clouddoc", &createHandler<Handler_clouddoc>},
    };
    return table;
}

} // namespace

int Dispatch(HttpStream* hs)
{
    std::string uri = hs->GetUri();
    if (uri.empty()) {
        LOG_ERROR("Dispatcher: empty uri");
        return CCD_ERROR_BAD_DATA;
    }
    std::vector<std::string> segments;
    VPLHttp_SplitUri(uri, segments);
    if (segments.empty() || segments[0].empty() || uri.back() == '/') {
        LOG_ERROR("Dispatcher: Unexpected URI %s", HttpSvc_UriForLog(uri).c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    auto it = PrefixTable().find(segments[0]);
    if (it == PrefixTable().end()) {
        LOG_ERROR("Dispatcher: No handler for service %s", segments[0].c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    if (segments[0] == "minidms" && Handler_minidms::PreStep(hs) != 0) {
        return 0;
    }
    Handler* handler = it->second(hs);
    if (handler == nullptr) {
        LOG_ERROR("Dispatcher: No memory to create handler for service %s", segments[0].c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        return 0;
    }
    LOG_INFO("Dispatcher: Dispatching HttpStream[%p]: %s %s", (void*)hs, hs->GetMethod().c_str(),
             HttpSvc_UriForLog(uri).c_str());
    int rv = handler->Run();
    if (rv == 0) {
        LOG_INFO("Dispatcher: HttpStream[%p] outcome: status %d", (void*)hs, hs->GetStatusCode());
    } else {
        LOG_ERROR("Dispatcher: Handler failed: err %d", rv);
    }
    delete handler;
    return rv;
}

} // namespace Ccd
} // namespace HttpSvc
