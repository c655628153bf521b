// The engine manager's settings for the web services it calls itself.
#pragma once

#include "client_settings.h"
#include "help_settings.h"

// The push-registration service: the production address is used when the
// infrastructure domain is the production host, the development address
// when it is the development host; any other domain reaches neither.
inline const ClientSetting<std::string> kPushProductionBaseUrl{"pushProductionBaseUrl", ""};
inline const ClientSetting<std::string> kPushProductionHost{"pushProductionHost", ""};
inline const ClientSetting<std::string> kPushDevelopmentBaseUrl{"pushDevelopmentBaseUrl", ""};
inline const ClientSetting<std::string> kPushDevelopmentHost{"pushDevelopmentHost", ""};
