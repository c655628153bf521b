/*
 * Clears an account through its setters, and describes it by user id and name, leaving the
 * password out.
 */
#include "yub_data_classes.h"

void VQCCDAccount::reset()
{
    setUserId(0);
    setUserName(std::nullopt);
    setPassword(std::nullopt);
    setAccountId(std::nullopt);
    setStatusCode(std::nullopt);
    setClusterId(std::nullopt);
}

std::string VQCCDAccount::describe() const
{
    return "<VQCCDAccount userId=" + std::to_string(userId()) + " userName=" + userName().value_or("(null)") + ">";
}
