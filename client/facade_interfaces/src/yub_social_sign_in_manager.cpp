#include "yub_social_sign_in_manager.h"

#include <mutex>

namespace {

std::mutex& slotLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<YUBSocialSignInManager>& slot()
{
    static std::shared_ptr<YUBSocialSignInManager> manager;
    return manager;
}

} // namespace

std::shared_ptr<YUBSocialSignInManager> YUBSocialSignInManager::sharedInstance()
{
    std::lock_guard lock(slotLock());
    return slot();
}

void YUBSocialSignInManager::install(std::shared_ptr<YUBSocialSignInManager> manager)
{
    std::lock_guard lock(slotLock());
    slot() = std::move(manager);
}
