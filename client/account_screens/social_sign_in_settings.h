// The settings the social sign-in manager reads (none is a secret): kit
// one's application URL (whether its application is installed), the host
// of kit one's profile pictures (empty: the host of the kit's base URL) and
// kit two's login scope.
#pragma once

#include <string>

#include "client_settings.h"

inline const ClientSetting<std::string> kKitOneAppURL{"kitOneAppURL", "fb://"};
inline const ClientSetting<std::string> kKitOnePictureHost{"kitOnePictureHost", ""};
inline const ClientSetting<std::string> kKitTwoLoginScope{"kitTwoLoginScope",
                                                          "https://www.googleapis.com/auth/plus.login"};
