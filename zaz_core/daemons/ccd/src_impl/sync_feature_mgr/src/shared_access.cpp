/*
 * Builds the archive and file URL access objects that the sync configurations share; the returned
 * struct owns both, so they go when it does.
 */
#include "sync_feature_mgr_internal.h"

#include "vcs_file_url.h"
#include "vcs_fileurl_ts.h"

SyncFeatureMgrSharedAccess SyncFeatureMgr_NewSharedAccess()
{
    SyncFeatureMgrSharedAccess access;
    access.archive = std::make_unique<VCSArchiveAccessCcdMediaMetadataImpl>();
    access.fileUrl = std::make_unique<VCSFileUrlAccessBasicImpl>(&CreateVCSFileUrlOperation_HttpImpl,
                                                                 &CreateVCSFileUrlOperation_TsImpl);
    return access;
}
