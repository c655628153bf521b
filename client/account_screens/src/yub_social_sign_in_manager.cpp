#include "yub_social_sign_in_manager.h"

#include "fw_value.h"

namespace {

fw::Atomic<std::shared_ptr<YUBSocialSignInManager>>& slot()
{
    static fw::Atomic<std::shared_ptr<YUBSocialSignInManager>> manager;
    return manager;
}

} // namespace

std::shared_ptr<YUBSocialSignInManager> YUBSocialSignInManager::sharedInstance()
{
    return slot().get();
}

void YUBSocialSignInManager::install(std::shared_ptr<YUBSocialSignInManager> manager)
{
    slot().set(std::move(manager));
}
