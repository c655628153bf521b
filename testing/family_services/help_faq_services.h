// The online FAQ service of the stand-in: GET "/api/onlinefaq/" followed by
// "dept", "category", "faq" or "deptfaq". Every request is recorded with
// its query; each route answers its scripted replies in order, then
// 200 {"intStatus":0,"Data":[]}.
#ifndef FAMILY_SERVICES_HELP_FAQ_SERVICES_H
#define FAMILY_SERVICES_HELP_FAQ_SERVICES_H

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "family_services.h"

namespace familysvc {

// Its routes stay in the server's table: stop the server before destroying it.
class HelpFaqServices {
public:
    static constexpr const char* kBasePath = "/api/onlinefaq";

    explicit HelpFaqServices(FamilyServices& server);

    // The next answer of one route ("dept", "category", "faq", "deptfaq").
    void ScriptReply(const std::string& route, int status, const std::string& body);
    // The path and query of every request, as sent.
    std::vector<std::string> targets() const;

private:
    Reply answer(const std::string& route, const Request& request);

    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
    std::map<std::string, std::deque<Reply>> scripted_;
};

} // namespace familysvc

#endif
