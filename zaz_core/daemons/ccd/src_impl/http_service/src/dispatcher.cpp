// The dispatcher: the first path segment of the request picks the handler
// class from a table complete before the first request.
#include <map>
#include <new>
#include <string>
#include <string_view>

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

const std::map<std::string, Factory, std::less<>>& PrefixTable()
{
    static const std::map<std::string, Factory, std::less<>> table = {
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

// The first segment of the path, which alone picks the handler: empty when
// there is none (no leading '/', or nothing before the next '/' or '?').
std::string_view FirstSegment(const std::string& uri)
{
    if (uri.empty() || uri[0] != '/') {
        return {};
    }
    size_t end = uri.find_first_of("/?", 1);
    return std::string_view(uri).substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

} // namespace

int Dispatch(HttpStream* hs)
{
    std::string uri = hs->GetUri();
    if (uri.empty()) {
        LOG_ERROR("Dispatcher: empty uri");
        return CCD_ERROR_BAD_DATA;
    }
    const std::string_view service = FirstSegment(uri);
    if (service.empty() || uri.back() == '/') {
        LOG_ERROR("Dispatcher: Unexpected URI %s", HttpSvc_UriForLog(uri).c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    auto it = PrefixTable().find(service);
    if (it == PrefixTable().end()) {
        LOG_ERROR("Dispatcher: No handler for service %s", std::string(service).c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    if (it->first == "minidms" && Handler_minidms::PreStep(hs) != 0) {
        return 0;
    }
    Handler* handler = it->second(hs);
    if (handler == nullptr) {
        LOG_ERROR("Dispatcher: No memory to create handler for service %s", it->first.c_str());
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
