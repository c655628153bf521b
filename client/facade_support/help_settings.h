// Where the help FAQ service lives: the engine manager asks it, and the
// help screens load its answer pages only from its host.
#pragma once

#include "client_settings.h"

inline const ClientSetting<std::string> kHelpFaqBaseUrl{"helpFaqBaseUrl", ""};
