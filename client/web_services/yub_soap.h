// The family's account-registration request: the sign-up screen fills it
// with the form's values and sends it once. The password is held in memory
// for the one request and never logged or described. Made through make(),
// from the maker installed by the program or a test.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class YUBSoap {
public:
    using Maker = std::function<std::shared_ptr<YUBSoap>()>;

    virtual ~YUBSoap() = default;
    virtual void initRequestWithOrvoId(const std::string& email, const std::string& password,
                                       const std::string& country, const std::string& firstName,
                                       const std::string& lastName, bool contactAgreement) = 0;
    // Sends the request; the service's code.
    virtual int64_t request() = 0;

    // The installed maker's request; without one, the stand-in that answers
    // "not implemented".
    static std::shared_ptr<YUBSoap> make();
    // None puts the stand-in back.
    static void installMaker(Maker maker);
};
