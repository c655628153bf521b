#include "not_built_soap.h"

#include <mutex>

#include "client_log.h"
#include "not_built_web_services.h"

namespace {

std::mutex& makerLock()
{
    static std::mutex lock;
    return lock;
}

YUBSoap::Maker& maker()
{
    static YUBSoap::Maker installed;
    return installed;
}

} // namespace

// The maker's home until the request is built: then the real request's
// library makes it, and this stand-in goes.
std::shared_ptr<YUBSoap> YUBSoap::make()
{
    Maker make;
    {
        std::lock_guard lock(makerLock());
        make = maker();
    }
    if (make) {
        if (auto soap = make()) {
            return soap;
        }
    }
    return std::make_shared<NotBuiltSoap>();
}

void YUBSoap::installMaker(Maker make)
{
    std::lock_guard lock(makerLock());
    maker() = std::move(make);
}

void NotBuiltSoap::initRequestWithOrvoId(const std::string&, const std::string&, const std::string&,
                                         const std::string&, const std::string&, bool)
{
    // The form's values (a password among them) stay out of the log.
    YUBLOG("not built yet");
}

int64_t NotBuiltSoap::request()
{
    YUBLOG("not built yet");
    return kNotBuiltYetCode;
}
