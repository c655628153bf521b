// The engine's result codes. Engine functions return 0 on success and one of
// these negative codes (or a platform code of vpl_error.h) on failure; the
// numbers are seen by callers, peers and logs, so they never change.
#pragma once

// ---- requests and arguments ------------------------------------------------
#define CCD_ERROR_UNSUPPORTED_VALUE (-14001)     // a request value this engine does not support
#define CCD_ERROR_NO_SUITABLE_STORAGE (-14020)   // no storage of the needed kind
#define CCD_ERROR_NO_CREDENTIAL (-14048)         // sign-in with neither password nor pairing token
#define CCD_ERROR_PARAMETER (-14101)             // invalid or missing argument, unknown service
#define CCD_ERROR_HTTP_REQUEST (-14105)          // the HTTP exchange failed, or a 4xx answer
#define CCD_ERROR_NO_USER (-14106)               // no user set for the operation
#define CCD_ERROR_OPEN_FOR_WRITE (-14107)        // a file could not be opened for writing
#define CCD_ERROR_OPENDIR (-14109)               // the cache's users folder cannot be opened
#define CCD_ERROR_BAD_CACHE_VERSION (-14110)     // unsupported cache file version
#define CCD_ERROR_BAD_DATA (-14111)              // data unreadable, incomplete or inconsistent
#define CCD_ERROR_NOT_IMPLEMENTED (-14113)       // not supported on this platform
#define CCD_ERROR_OTHER_USER_SIGNED_IN (-14117)  // the user slot holds another user
#define CCD_ERROR_NOT_SIGNED_IN (-14118)         // user not (or no longer) signed in
#define CCD_ERROR_HW_INFO_MISMATCH (-14120)      // hardware information differs from the recorded one
#define CCD_ERROR_USER_MISMATCH (-14121)         // player index and user id name different users
#define CCD_ERROR_NOMEM (-14126)                 // out of memory
#define CCD_ERROR_WRONG_STATE (-14128)           // object in the wrong state for the operation
#define CCD_ERROR_LOCK_FAILED (-14129)           // a platform lock operation failed
#define CCD_ERROR_INTERNAL (-14131)              // a wait failed, a component did not start, an item was not added
#define CCD_ERROR_STATVFS (-14133)               // file-system statistics cannot be read
#define CCD_ERROR_WRITE_FILE (-14135)            // writing a cache file failed
#define CCD_ERROR_NOT_RUNNING (-14141)           // module not running or not built; no local device id yet
#define CCD_ERROR_ALREADY_INIT (-14142)          // already initialised
#define CCD_ERROR_USER_ID_ZERO (-14143)          // the identity service answered user id 0
#define CCD_ERROR_NOT_ALLOWED (-14153)           // request refused in this configuration
#define CCD_ERROR_NO_DEVICE_CREDENTIALS (-14156) // no device credentials yet
#define CCD_ERROR_DATASET_MISSING (-14157)       // dataset missing
#define CCD_ERROR_NO_LOCAL_PORT (-14159)         // the local HTTP service has no port; a local service failed to start
#define CCD_ERROR_NOT_QUEUED (-14161)            // a request could not be queued
#define CCD_ERROR_NO_SUCH_QUEUE (-14162)         // no event queue has that handle
#define CCD_ERROR_EVENTS_NOT_RUNNING (-14163)    // the event manager is not running
#define CCD_ERROR_ALREADY_PRESENT (-14164)       // already present or started; a logout is in progress
#define CCD_ERROR_NOT_CONNECTED (-14170)         // not connected, suspended or stopped
#define CCD_ERROR_SHUTTING_DOWN (-14171)         // shutdown in progress, or the cache is not initialised
#define CCD_ERROR_NOT_FOUND (-14174)             // no such entry
#define CCD_ERROR_LIMIT_REACHED (-14175)         // limit reached, or another folder of that kind is set
#define CCD_ERROR_FOLDER_NOT_FOUND (-14176)      // folder not found or not a directory
#define CCD_ERROR_NOT_FOREGROUND (-14177)        // the caller is not the foreground application
#define CCD_ERROR_TRANSIENT (-14179)             // transient service failure: retry later
#define CCD_ERROR_NO_ARCHIVE_DATASET (-14180)    // no dataset with an archive storage device
#define CCD_ERROR_ARCHIVE_OFFLINE (-14181)       // the archive storage device is not online
#define CCD_ERROR_DATASET_SUSPENDED (-14182)     // the dataset was found but is suspended
#define CCD_ERROR_FEATURE_ENABLED (-14183)       // the feature is enabled and must be disabled first
#define CCD_ERROR_ARCHIVE_NOT_SUPPORTED (-14185) // hosting archive storage is not supported
#define CCD_ERROR_SHARED_FILE (-14186)           // a shared-file operation failed
#define CCD_ERROR_NAMESPACE_MISMATCH (-14187)    // the stored namespace differs from the engine's

// ---- software update -------------------------------------------------------
#define CCD_ERROR_SWU_DIR (-14321)            // update folder cannot be made, or the download is unreadable
#define CCD_ERROR_SWU_NOT_INIT (-14322)       // not initialised, or the download was never set up
#define CCD_ERROR_SWU_ALREADY_INIT (-14323)   // already initialised
#define CCD_ERROR_SWU_UNKNOWN (-14325)        // unknown handle, or not the latest version
#define CCD_ERROR_SWU_IN_PROGRESS (-14326)    // the download still runs
#define CCD_ERROR_SWU_NO_RESULT (-14327)      // the download has no result
#define CCD_ERROR_SWU_FAILED (-14328)         // the download failed
#define CCD_ERROR_SWU_SIZE (-14330)           // the installed file could not be brought to the content size
#define CCD_ERROR_SWU_CANCELLED (-14332)      // the download was cancelled
#define CCD_ERROR_SWU_NO_VERSION (-14333)     // no engine version given or recorded
#define CCD_ERROR_SWU_PARTNER (-14334)        // only one of partner password and SDK version given
#define CCD_ERROR_APP_MSG_NOT_QUEUED (-14343) // an application message could not be queued

// ---- media catalogue -------------------------------------------------------
#define CCD_ERROR_MCA_BAD_OBJECT (-14400)   // the object is not of the kind the operation stores
#define CCD_ERROR_MCA_NOT_INIT (-14401)     // the catalogue is not initialised
#define CCD_ERROR_MCA_ALREADY_INIT (-14402) // the catalogue is already initialised
#define CCD_ERROR_MCA_THUMB_URL (-14409)    // a thumbnail URL was refused
#define CCD_ERROR_MCA_NOTHING_READ (-14417) // no catalogue entry was read
#define CCD_ERROR_BAD_URL (-14441)          // a malformed media URL
#define CCD_ERROR_DB_ALREADY_OPEN (-14460)  // this database is already open
#define CCD_ERROR_DB_OPEN (-14461)          // the database could not be opened
#define CCD_ERROR_DB_NOT_OPEN (-14462)      // no database connection is open
#define CCD_ERROR_DB_INIT_TABLES (-14463)   // the creation script failed
#define CCD_ERROR_DB_NO_VERSION (-14464)    // no version row for this user
#define CCD_ERROR_DB_STEP (-14465)          // a statement step gave an unexpected result
#define CCD_ERROR_DB_COLUMN_TYPE (-14466)   // a column read back has an unexpected type
#define CCD_ERROR_MCA_QUERY_TYPE (-14468)   // query type outside 1-8
#define CCD_ERROR_DB_ALBUM_ID (-14476)      // a non-text album id was read
#define CCD_ERROR_DECODE_NOMEM (-14499)     // the decoding buffer cannot be allocated

// ---- tunnel ----------------------------------------------------------------
#define CCD_ERROR_TS_NOMEM (-14601)             // out of memory
#define CCD_ERROR_TS_CLOSED (-14603)            // connection closed, socket failure or short transfer
#define CCD_ERROR_TS_UNAVAILABLE (-14607)       // not available or invalid argument
#define CCD_ERROR_TS_AUTH (-14608)              // peer authentication refused
#define CCD_ERROR_TS_BAD_STATE (-14611)         // open or close ended in the wrong state
#define CCD_ERROR_TS_ABORTED (-14612)           // tunnel or link closed or aborted
#define CCD_ERROR_TS_EXT_NOT_RUNNING (-14613)   // tunnel extension server not running
#define CCD_ERROR_TS_NO_HANDLE (-14614)         // unknown tunnel handle
#define CCD_ERROR_TS_PACKET (-14615)            // packet check failed
#define CCD_ERROR_TS_PACKET_TYPE (-14616)       // unknown extension packet type
#define CCD_ERROR_TS_WRONG_STATE (-14618)       // operation in the wrong state
#define CCD_ERROR_TS_INTERNAL (-14619)          // thread, queue or serialisation failure
#define CCD_ERROR_TS_TIMEOUT (-14620)           // time-out
#define CCD_ERROR_TS_CREDENTIALS (-14621)       // credentials rejected
#define CCD_ERROR_TS_NOT_AUTHORIZED (-14622)    // device not authorised for the user
#define CCD_ERROR_TS_STATS_DB (-14623)          // statistics database failure
#define CCD_ERROR_TS_STATS_DB_OPEN (-14624)     // statistics database cannot be opened or created
#define CCD_ERROR_TS_STATS_DB_TABLES (-14625)   // statistics tables cannot be created
#define CCD_ERROR_TS_STATS_DB_NOT_OPEN (-14626) // statistics database not open
#define CCD_ERROR_TS_STATS_DB_COLUMN (-14627)   // a statistics column was not an integer

// ---- sync ------------------------------------------------------------------
#define CCD_ERROR_SYNC_NO_REVISION (-14801)        // the metadata answer holds no revision
#define CCD_ERROR_SYNC_STOPPING (-14802)           // the sync configuration must stop
#define CCD_ERROR_SYNC_PAUSE_TWICE (-14803)        // a second blocking pause
#define CCD_ERROR_SYNC_RESUME_IN_PAUSE (-14804)    // resume during a blocking pause
#define CCD_ERROR_SYNC_PARAMETER (-14808)          // invalid creation parameter
#define CCD_ERROR_SYNC_NO_PARENT (-14810)          // parent component id missing
#define CCD_ERROR_POOL_UNKNOWN_HANDLE (-14850)     // unknown handle, or dedicated thread going away
#define CCD_ERROR_POOL_DUPLICATE (-14851)          // handle already registered
#define CCD_ERROR_POOL_NO_THREAD (-14852)          // no idle pool thread
#define CCD_ERROR_POOL_SHUTDOWN (-14853)           // the pool is shutting down
#define CCD_ERROR_POOL_BUSY (-14854)               // pool tasks still running
#define CCD_ERROR_NOT_SERVABLE (-14855)            // component not servable, or a newer revision asked
#define CCD_ERROR_OBSOLETE_REVISION (-14856)       // requested revision older than the stored one
#define CCD_ERROR_SYNC_DB_NOT_FOUND (-14882)       // no such row in the sync database
#define CCD_ERROR_SYNC_DB_CANNOT_OPEN (-14883)     // the sync database cannot be opened
#define CCD_ERROR_SYNC_DB_FUTURE_SCHEMA (-14884)   // the stored schema is newer than this engine's
#define CCD_ERROR_SYNC_DB_SCHEMA_MISMATCH (-14885) // the stored schema is older than this engine's
#define CCD_ERROR_SYNC_DB_FAMILY (-14886)          // the stored sync type belongs to another family
#define CCD_ERROR_SYNC_DB_BAD_ROW (-14886)         // a sync database row holds a column of the wrong type
#define CCD_ERROR_SYNC_DB_NOT_OPEN (-14887)        // the sync database is not open
#define CCD_ERROR_SYNC_DB_MISSING (-14888)         // the sync database does not exist and may not be created
#define CCD_ERROR_OUT_OF_MEMORY (-14901)         // an allocation failed
#define CCD_ERROR_NO_SHARED_FILE (-14921)          // no shared-files row

// ---- cloud documents -------------------------------------------------------
#define CCD_ERROR_DOC_CANCELLED (-16120)      // the request's transfer was cancelled
#define CCD_ERROR_DOC_RETRY_LATER (-16128)    // the request failed for now and stays queued
#define CCD_ERROR_DOC_DB_TOO_NEW (-16987)     // the document database was written by a newer schema
#define CCD_ERROR_DOC_DB_NO_VERSION (-16993)  // the document database has no schema version row
#define CCD_ERROR_DOC_DB_BAD_VERSION (-16995) // the schema version row does not hold an integer

// The device REST interface of the local HTTP service; the error body
// carries the code without its sign.
#define CCD_ERROR_REST_INVALID_VERSION (-19001)
#define CCD_ERROR_REST_UNSUPPORTED_API (-19002)
#define CCD_ERROR_REST_INVALID_TOKEN (-19003)
#define CCD_ERROR_REST_INVALID_DEVICE_ID (-19004)
#define CCD_ERROR_REST_INVALID_SERVICE_ID (-19005)
#define CCD_ERROR_REST_INVALID_IOSTREAM_ID (-19006)
#define CCD_ERROR_REST_INVALID_PARAMETERS (-19007)
#define CCD_ERROR_REST_INVALID_JSON (-19008)
#define CCD_ERROR_REST_INVALID_APP_ID (-19009)
#define CCD_ERROR_REST_MALFORMED_REQUEST (-19010)
#define CCD_ERROR_REST_CONTENT_LENGTH_EXCEEDED (-19011)
#define CCD_ERROR_REST_INVALID_USER_SESSION (-19013)
#define CCD_ERROR_REST_LOCAL_NETWORK (-19100)
#define CCD_ERROR_REST_REMOTE_UNREACHABLE (-19101)
#define CCD_ERROR_REST_OUT_OF_MEMORY (-19102)
#define CCD_ERROR_REST_INTERNAL (-19199)
