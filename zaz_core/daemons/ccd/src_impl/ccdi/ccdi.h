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

// Everything about syncing for the named user (or the user that syncs): only
// the requested sections are filled. Response field 2 (query_completed) is
// true when the query ran to its end. Before the user is found the call ends
// with the lookup's, refresh's or lock's code (-14118 for a user gone); after
// that a failing sub-query only leaves its section at a default and is logged.
int CCDIGetSyncState(const ccd::GetSyncStateInput& request, ccd::GetSyncStateOutput* response);

// What the camera-roll backup stream holds, from the download engine's local
// item table: items (filter 1) or albums (filter 2). -14141 with an empty list
// while the download engine does not run.
int CCDIQueryVistrelObjects(const ccd::CCDIQueryVistrelObjectsInput& request,
                            ccd::CCDIQueryVistrelObjectsOutput* response);

// One query of the user's media catalogue, each object with the URLs of its
// content and thumbnail on the local HTTP service where its type has them.
// The result is the catalogue's or the port lookup's; an object whose URL
// could not be built comes back without it.
int CCDIMCAQueryMetadataObjects(const ccd::MCAQueryMetadataObjectsInput& request,
                                ccd::MCAQueryMetadataObjectsOutput* response);

// Software update: check for a newer published version of an application
// (and of the engine), register the engine's own version, and begin, watch,
// end or cancel the download of a published version. The software-update
// module's codes pass through unchanged (-14321 to -14334, the update
// service's codes).
int CCDISWUpdateCheck(const ccd::SWUpdateCheckInput& request, ccd::SWUpdateCheckOutput* response);
int CCDISWUpdateBeginDownload(const ccd::SWUpdateBeginDownloadInput& request,
                              ccd::SWUpdateBeginDownloadOutput* response);
int CCDISWUpdateGetDownloadProgress(const ccd::SWUpdateGetDownloadProgressInput& request,
                                    ccd::SWUpdateGetDownloadProgressOutput* response);
int CCDISWUpdateEndDownload(const ccd::SWUpdateEndDownloadInput& request);
int CCDISWUpdateCancelDownload(const ccd::SWUpdateCancelDownloadInput& request);
int CCDISWUpdateSetCcdVersion(const ccd::SWUpdateSetCcdVersionInput& request);

// ---- service access -----------------------------------------------------------

// The URL prefix of an infrastructure service and, for a named user, the
// session handle (signed decimal) and the service's ticket (Base64: the
// storage ticket for the storage service, the operations ticket otherwise).
// A prefix that comes with a user's credentials is always https. -14118 user
// not signed in, -14101 unknown service or regional service without a user.
int CCDIGetInfraHttpInfo(const ccd::GetInfraHttpInfoInput& request, ccd::GetInfraHttpInfoOutput* response);
// The engine's local HTTP service: its prefix, the user's session handle and
// storage ticket and, when asked, the open-platform credential. -14159 while
// the service has no port.
int CCDIGetLocalHttpInfo(const ccd::GetLocalHttpInfoInput& request, ccd::GetLocalHttpInfoOutput* response);
// Sends one request to an operations path ("/ops/" + path) of an
// infrastructure service for the caller and returns the status and body
// (field 1 is -14105 when the exchange failed; the result is then the HTTP
// client's code, else 0 whatever the status). A request for a user goes over
// https with the session handle and the operations ticket. -14153 for a
// privileged operation, -14101 for the storage or an unknown service, an
// operations path that leaves "/ops/", or a ticket that cannot be encoded.
int CCDIInfraHttpRequest(const ccd::InfraHttpRequestInput& request, ccd::InfraHttpRequestOutput* response);

// ---- pairing, ownership, wake-up and unlink -------------------------------------

// A pairing token from the identity service with which another device of
// the user signs in without the password. -14118 when the user is not
// signed in (nothing is sent); pairing_token is always present.
int CCDICreateAcceptedPairingToken(const ccd::CreateAcceptedPairingTokenInput& request,
                                   ccd::CreateAcceptedPairingTokenOutput* response);
// Refreshes the sync user's ownership data and nudges every sync
// configuration; waiting for the sync is not supported: always -14113.
int CCDIOwnershipSync(void);
// Asks the notification service to wake one of the user's devices. -14170
// while this device is not connected (nothing is sent), -14161 not queued.
int CCDIRemoteWakeup(const ccd::RemoteWakeupInput& request);
// Unlinks a device from the user; unlinking this device (device_id absent or
// this device's id) signs the user out, even when the directory refuses.
int CCDIUnlinkDevice(const ccd::UnlinkDeviceInput& request);

// ---- shared files ---------------------------------------------------------------

// The user is field 1 when set, else the signed-in user (-14118 when none).
int CCDISharedFilesStoreFile(const ccd::SharedFilesStoreFileInput& request, ccd::SharedFilesStoreFileOutput* response);
int CCDISharedFilesShareFile(const ccd::SharedFilesShareFileInput& request);
int CCDISharedFilesUnshareFile(const ccd::SharedFilesUnshareFileInput& request);
int CCDISharedFilesDeleteSharedFile(const ccd::SharedFilesDeleteSharedFileInput& request);
int CCDISharedFilesQuery(const ccd::SharedFilesQueryInput& request, ccd::SharedFilesQueryOutput* response);

// ---- system and personal-cloud state ----------------------------------------

// The sections the request asks for, in order; a failing section ends the
// call with its code and keeps the sections before it.
int CCDIGetSystemState(const ccd::GetSystemStateInput& request, ccd::GetSystemStateOutput* response);
// The connection states of the named devices and, on request, of the storage
// nodes. -14113 when field 2 is present; -14118 for a user not signed in.
int CCDIGetPersonalCloudState(const ccd::GetPersonalCloudStateInput& request,
                              ccd::GetPersonalCloudStateOutput* response);

// ---- datasets, storage and linked devices ------------------------------------

// Creates a dataset of a kind (2 to 7); -14001 for another kind, -14020 when
// the user has no storage of the kind's type.
int CCDIAddDataset(const ccd::AddDatasetInput& request, ccd::AddDatasetOutput* response);
int CCDIDeleteDataset(const ccd::DeleteDatasetInput& request);
int CCDIListOwnedDatasets(const ccd::ListOwnedDatasetsInput& request, ccd::ListOwnedDatasetsOutput* response);
int CCDIListUserStorage(const ccd::ListUserStorageInput& request, ccd::ListUserStorageOutput* response);
// Links this device to the user's account.
int CCDILinkDevice(const ccd::LinkDeviceInput& request);
// The cached linked devices, and each merged with its connection state and
// whether LAN discovery sees it.
int CCDIListLinkedDevices(const ccd::ListLinkedDevicesInput& request, ccd::ListLinkedDevicesOutput* response);

// ---- sync once, application and system state ---------------------------------

// Sync now, for the application in the foreground (-14177 for another).
int CCDISyncOnce(const ccd::SyncOnceInput& request, ccd::SyncOnceOutput* response);
int CCDIUpdateAppState(const ccd::UpdateAppStateInput& request, ccd::UpdateAppStateOutput* response);
// Applies every setting of the request and answers each in its own field. A
// failure is always negative: the last failing step's code (or the power-mode
// update's), never a count.
int CCDIUpdateSystemState(const ccd::UpdateSystemStateInput& request, ccd::UpdateSystemStateOutput* response);
// The engine's version ("4.2.1") when asked; always 0.
int CCDIGetSystemInfo(const ccd::GetSystemInfoInput& request, ccd::GetSystemInfoOutput* response);

// ---- sync settings ------------------------------------------------------------

// Changes what the engine syncs for the signed-in user: every setting present
// is applied in a fixed order and answered in its own response field, one
// failure stopping none of the others. The result is the last failure (a
// setting's answer or a call-level code: -14113 for global_delete, the power
// mode's update), 0 when nothing failed; it is never a count. The user lookup,
// the backup-stream preparation's user and lock, the dataset refresh and the
// sync feature manager lock end the call with their code.
int CCDIUpdateSyncSettings(const ccd::UpdateSyncSettingsInput& request, ccd::UpdateSyncSettingsOutput* response);
