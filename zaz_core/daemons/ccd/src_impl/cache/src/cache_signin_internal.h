// The steps of a sign-in that migration repeats with a session of its own.
#pragma once

#include <string>

#include "ccd_types.pb.h"
#include "rudiz_ias_service_types.pb.h"

// The session handle and secret of the answer, and the tickets derived from
// the secret.
int privSetupSession(ccd::UserSession& session, const rudiz::ias::LoginResponseType& answer);
// The notification-service key, login blob and instance number.
int fillAnsCredentials(ccd::UserSession& session);
// Writes the user's userdata.bin with the new session; a returning user keeps
// the settings and loses the lists the monitor fills again. titleId may be
// null (kept).
int privWriteUserCacheFileAfterLogin(const ccd::UserSession& session, const std::string& userName,
                                     const rudiz::ias::LoginResponseType& answer, const char* titleId);
