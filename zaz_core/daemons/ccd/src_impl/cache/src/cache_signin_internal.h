// The steps of a sign-in that migration repeats with a session of its own,
// and the login guard every sign-in runs in.
#pragma once

#include <string>

#include "ccd_types.pb.h"
#include "rudiz_ias_service_types.pb.h"

// The session's handle, secret, tickets and notification credentials, then
// the user's cache file. 0 or the failing step's code (logged).
int cache_completeSession(ccd::UserSession& session, const std::string& userName,
                          const rudiz::ias::LoginResponseType& answer, const char* titleId);

// Asserts that the caller holds no cache lock, then takes the login guard.
// 0, or the guard's code (logged).
int cache_beginLogin(void);

// Releases a login or logout guard on every way out.
class CacheGuardRelease {
public:
    explicit CacheGuardRelease(void (*end)(void)) : end_(end) {}
    ~CacheGuardRelease() { end_(); }
    CacheGuardRelease(const CacheGuardRelease&) = delete;
    CacheGuardRelease& operator=(const CacheGuardRelease&) = delete;

private:
    void (*end_)(void);
};
