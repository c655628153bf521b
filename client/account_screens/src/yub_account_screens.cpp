#include "yub_account_screens.h"

#include "client_log.h"

void YUBAccountViewController::removeLoadingView()
{
    // The overlay comes with the screen's contents.
    YUBLOG("not built yet");
}

void YUBAccountViewController::popSelfAnimated(bool animated)
{
    if (const auto navigation = navigationController()) {
        navigation->popViewController(animated);
    }
}
