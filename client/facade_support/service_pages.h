// The family's web host of its service pages (terms, privacy), read by the
// application's and the account screens' dialogs alike. Empty: no such page
// opens.
#pragma once

#include "client_settings.h"

inline const ClientSetting<std::string> kServicePagesHost{"servicePagesHost", ""};
