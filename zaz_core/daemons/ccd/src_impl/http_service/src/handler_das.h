// The "das" handler: requests of the client layer relayed to the
// infrastructure's data-access server with this device's and the user's
// data-access headers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "http_svc.h"

class VPLHttp2;

namespace HttpSvc {
namespace Ccd {

class Handler_das : public Handler {
public:
    explicit Handler_das(HttpStream* hs);
    ~Handler_das() override;

    // {"errCode":N,"errStr":"..."} of this handler's own codes.
    static std::string formErrorBodyJson(int code, const std::string& detail);

protected:
    int _Run() override;

private:
    using Operation = int (Handler_das::*)();
    static const std::map<std::string, Operation>& ServiceTable();
    static const std::map<std::string, Operation>& ResourceTable();

    int handle_cloud();
    int handle_cloud_tsData();
    int handle_cloud_endpoints();
    int handle_cloud_tsSessions();
    int handle_cloud_stores();
    int handle_cloud_eventReports();
    // The resource's methods: GET always (event reports aside), PUT and
    // POST when allowed; any other gets 405 with the Allow list.
    int dispatchMethod(const char* name, const char* allow, bool put, bool post);
    bool eventReports() const;

    // 1 when the request may go on; 0 after an error reply.
    int getReqInfo();
    void setReqInto(VPLHttp2& request);
    int handle_get();
    int handle_put(uint64_t length);
    int handle_post(uint64_t length);
    int forwardBody(bool put, uint64_t length);
    int handle_eventReports_post();
    void copyRespHeader(VPLHttp2& request);
    int answerCollected(VPLHttp2& request, const char* method, int rv, const std::string& response);
    int replyConnectFailure(const char* method, int rv);
    int translateReturnCodeForErrorHttpResponse(int line, int code, const std::string& detail);

    static int recvCb(VPLHttp2* http, void* ctx, const char* buf, uint32_t count);
    static int sendCb(VPLHttp2* http, void* ctx, char* buf, uint32_t capacity);

    std::string uri;
    std::vector<std::string> uriSegments;
    int apiVersion = 0;
    std::string requesterName = "ccd";
    std::string requesterTimestamp;
    std::string requestHash;
    std::string userId;
    std::string deviceId;
    std::string appId;
    std::string sessionHandle;
    std::string serviceTicket;
    std::string timeToLive;
    std::string messageId;
    std::string clusterId;
    uint64_t bodyLength = 0;
    bool headerPending = true;
    bool declaredLength = false;
    bool chunked = false;
    bool userHeaders = true;
};

} // namespace Ccd
} // namespace HttpSvc
