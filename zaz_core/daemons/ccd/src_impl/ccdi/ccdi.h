// The engine's call interface: one function per operation, called in the
// caller's process and thread, each taking a request message and filling a
// response message. Results are 0 or a negative engine code.
#pragma once

#include "ccdi_rpc.pb.h"

// Event queues: open one, close it, and take its events (waiting up to the
// request's time-out). The event manager's codes pass through unchanged:
// -14163 not running, -14162 no such queue (also one destroyed during the
// wait), -14101 a time-out below -1, -14131 the wait failed.
int CCDIEventsCreateQueue(const ccd::EventsCreateQueueInput& request, ccd::EventsCreateQueueOutput* response);
int CCDIEventsDestroyQueue(const ccd::EventsDestroyQueueInput& request);
int CCDIEventsDequeue(const ccd::EventsDequeueInput& request, ccd::EventsDequeueOutput* response);

// Sign-in and accounts. CCDILogin and CCDILogout must not be called with the
// cache lock held. Login: -14101 player index not 0, -14117 a user signed in,
// -14048 neither password nor pairing token, -14143 the service answered user
// 0, -14120 other hardware information. Logout: player index, else the user
// id (-1 lookup; 0 gives -14101), else slot 0; -14118 not signed in with
// fail_if_not_signed_in, -14121 the slot holds another user.
int CCDILogin(const ccd::LoginInput& request, ccd::LoginOutput* response);
int CCDILogout(const ccd::LogoutInput& request);
// Neither signs anybody in.
int CCDIExternalLogin(const ccd::ExternalLoginInput& request, ccd::ExternalLoginOutput* response);
int CCDICreateUserAndAccount(const ccd::CreateUserAndAccountInput& request, ccd::CreateUserAndAccountOutput* response);
