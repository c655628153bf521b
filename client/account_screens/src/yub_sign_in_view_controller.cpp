#include "yub_sign_in_view_controller.h"

std::shared_ptr<YUBSignInViewController> YUBSignInViewController::initWithData(const fw::Dictionary& /*dataDictionary*/)
{
    return std::make_shared<YUBSignInViewController>();
}
