// Engine start and stop, the engine's main thread, and the three operation
// guards that keep sign-in, sign-out and other guarded work from overlapping.
// The client layer runs start, CCDShutdown and CCDWaitForExit on one thread,
// never at the same time; any engine thread may take a guard.
#pragma once

#include <cstdint>

// stop = 0 starts the engine (every text may be null: the defaults are the
// platform's application-data folder, also for an empty one, the OS user id,
// title "0" and partner "orvo"); stop = 1 stops it and is passed only by the
// engine's main thread.
// 0, or the code of the first start step that failed (the steps done before
// it are undone).
int ccdStartOrStop(const char* processName, const char* localAppDataPath, const char* osUserId, const char* titleId,
                   const char* partnerId, int stop);
// The client layer's start call.
int CCDStart(const char* processName, const char* localAppDataPath, const char* osUserId, const char* titleId,
             const char* partnerId);
// Asks the main thread to stop the engine; returns at once.
void CCDShutdown(void);
// Joins the main thread: returns when the stop has completed.
void CCDWaitForExit(void);
// Number of starts in this process (the platform layer is set up by the first).
int CCDGetStartCount(void);

const char* CCDGetOsUserId(void);
// "0" unless a title id was given.
const char* CCDGetTitleId(void);
void CCDSetTitleId(const char* titleId);

// A Begin that returns 0 must be matched by exactly one End of its kind (pair
// them with a ScopeGuard). Begin waits while a conflicting operation runs:
// login and logout exclude everything; other operations exclude only login
// and logout. -14171 once a shutdown is requested; -14164 from BeginLogout
// with failIfLogoutInProgress while a logout runs. A thread inside its own
// login or logout may begin a logout. Calling Begin with the cache lock held
// ends the process: the wait could block the work it waits for.
int CCDPrivBeginLogin(void);
void CCDPrivEndLogin(void);
int CCDPrivBeginLogout(bool failIfLogoutInProgress);
void CCDPrivEndLogout(void);
int CCDPrivBeginOther(void);
void CCDPrivEndOther(void);
// How many threads wait for a guard (the main thread's wait for a sign-in or
// sign-out to end included); for diagnostics and tests.
int CCDPrivGetGuardWaiters(void);
