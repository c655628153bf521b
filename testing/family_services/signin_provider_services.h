// The sign-in providers of the two kits, as the stand-in answers them:
// GET "/kit-one/me" ({"id": ...}) and GET "/kit-two/profile"
// ({"picture": "https://..."}), each for a bearer token the test issued.
// Another token, or none, answers 401 with a JSON error; a route's next
// answer can be scripted to fail (500, a body cut short, or a 401 as for a
// wrong token). Tokens are never written to the stand-in's log.
#ifndef FAMILY_SERVICES_SIGNIN_PROVIDER_SERVICES_H
#define FAMILY_SERVICES_SIGNIN_PROVIDER_SERVICES_H

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "family_services.h"

namespace familysvc {

// Its routes stay in the server's table: stop the server before destroying it.
class SignInProviderServices {
public:
    static constexpr const char* kKitOneMe = "/kit-one/me";
    static constexpr const char* kKitTwoProfile = "/kit-two/profile";

    enum class Failure { serverError, cutBody, wrongToken };

    explicit SignInProviderServices(FamilyServices& server);

    // The token is accepted from now on, for the user with that id.
    void IssueToken(const std::string& token, const std::string& userId);
    // The picture kit two's profile answers (https; a test may set another).
    void SetPicture(const std::string& url);
    // The next answer of a route (kKitOneMe or kKitTwoProfile) fails so.
    void ScriptFailure(const std::string& route, Failure failure);

    // Per request: the route's path and its Authorization field as sent.
    struct Seen {
        std::string target;
        std::string authorization;
    };
    std::vector<Seen> seen() const;

private:
    Reply answer(const std::string& route, const Request& request);

    mutable std::mutex mutex_;
    std::map<std::string, std::string> tokens_; // token -> user id
    std::string picture_ = "https://images.kit-two.test/u/photo.jpg";
    std::map<std::string, std::deque<Failure>> failures_;
    std::vector<Seen> seen_;
};

} // namespace familysvc

#endif
