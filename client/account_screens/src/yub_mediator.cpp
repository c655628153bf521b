#include "yub_mediator.h"

#include <mutex>

namespace {

std::mutex& makerLock()
{
    static std::mutex lock;
    return lock;
}

YUBMediator::Maker& maker()
{
    static YUBMediator::Maker installed;
    return installed;
}

} // namespace

std::shared_ptr<YUBMediator> YUBMediator::initWithRootViewController(
    const std::shared_ptr<fw::ui::ViewController>& root)
{
    Maker make;
    {
        std::lock_guard lock(makerLock());
        make = maker();
    }
    return make ? make(root) : nullptr;
}

void YUBMediator::installMaker(Maker make)
{
    std::lock_guard lock(makerLock());
    maker() = std::move(make);
}
