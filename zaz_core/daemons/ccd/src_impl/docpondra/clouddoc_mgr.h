// The cloud-document request queue: uploads, renames and deletes of the
// user's cloud documents, kept in the document database until the storage
// service has taken them, and carried out one at a time, oldest first, each
// on a thread of its own by the installed ticket handler.
//
// Every call except init, release and setTicketHandler answers -14141 while
// the queue is not initialised.
#pragma once

#include <cstdint>
#include <string>

struct DocPondraTicket;

#define CLOUDDOC_TYPE_UPLOAD 1
#define CLOUDDOC_TYPE_RENAME 2
#define CLOUDDOC_TYPE_DELETE 3

// A finished or cancelled request: texts may be null.
typedef int (*CloudDocMgr_CompletionCb)(int type, const char* name, const char* newname, uint64_t mtime, int result,
                                        const char* docname, uint64_t compid, uint64_t revision);
// 1 when the queue becomes busy, 0 when it becomes idle.
typedef int (*CloudDocMgr_EngineStateCb)(int value);
// Carries one request out and ends with exactly one call of
// CloudDocMgr_completeTicket or CloudDocMgr_resetTicket.
typedef int (*CloudDocMgr_TicketHandler)(DocPondraTicket* ticket);

// root ends in "/". 0, or -14142 when already initialised.
int CloudDocMgr_init(const std::string& root, CloudDocMgr_CompletionCb completion, CloudDocMgr_EngineStateCb state);
// Closes the database and forgets the set-up; 0 (also when not initialised).
int CloudDocMgr_release(void);
int CloudDocMgr_setTicketHandler(CloudDocMgr_TicketHandler handler);

// Runs the requests of userId (the first user stays while processing is on).
int CloudDocMgr_startProcessing(uint64_t userId);
// Stops taking up requests; purge also removes every request and the
// queue's copies (never the sync-down downloads).
int CloudDocMgr_stopProcessing(int purge);

// Queues one request: type 1 upload (name is the local file, copied now
// with its preview, given as a file or as bytes, never both), 2 rename, 3
// delete. Zero mtime, compid and baserev mean "not known". 0 and the new id,
// or -14101 (bad type, or two previews), -14118 (user not signed in),
// -14153 (the user's cloud-document sync is off), -9003 (short write), a
// file or database failure.
int CloudDocMgr_enqueue(uint64_t userId, uint64_t datasetId, const char* dloc, int type, const char* docname,
                        const char* name, const char* newname, uint64_t mtime, const char* conttype, uint64_t compid,
                        uint64_t baserev, const char* thumbPath, const void* thumbData, uint32_t thumbSize,
                        uint64_t* requestId);

// Compact JSON texts, allocated with malloc (the caller frees them). These
// three see only the requests of userId: another user's reads as absent.
int CloudDocMgr_getRequestListInJson(uint64_t userId, char** out);
// -14174 (with an "errMsg" text) when there is no such request.
int CloudDocMgr_getRequestStatusInJson(uint64_t userId, uint64_t requestId, char** out);
// The running upload: stops its transfer (its handler completes it as
// cancelled); 0 or -1. A waiting request: removed and reported with result
// 1; -14174 when there is none.
int CloudDocMgr_cancelRequest(uint64_t userId, uint64_t requestId);

// For the ticket handler: both take the ticket over and delete it.
void CloudDocMgr_completeTicket(DocPondraTicket* ticket);
void CloudDocMgr_resetTicket(DocPondraTicket* ticket);

// The queue's ticket handler: carries the request out against the cloud
// storage and completes it (done, cancelled -16120, refused for good
// -14105) or resets it (-14179 transient, -16128 retry later). Returns 0.
int VcsCloudDoc_HandleTicket(DocPondraTicket* ticket);

// Whether the ticket's names can go to the storage service: UTF-8, without
// a "." or ".." segment. A ticket whose names cannot completes with -14101.
bool VcsCloudDoc_NamesAreSendable(const DocPondraTicket& ticket);

// The texts of a delete and of a rename ("moveFrom") request: path segments
// and query values percent-encoded, "/" kept. A rename's new name uses "/"
// or "\" and must begin with one and not end with one; -14101 otherwise.
std::string VcsCloudDoc_DeleteText(const DocPondraTicket& ticket);
int VcsCloudDoc_RenameText(const DocPondraTicket& ticket, uint64_t deviceId, std::string& text);
