// The storage data path: moves file contents to and from the URL of an access
// info (vcs_ops.h) with HTTP PUT and GET, sending the access info's headers.
// Each function takes a fresh VPLHttp2 object that serves this one transfer
// (another thread may Cancel it) and returns 0 or a negative code: the
// request object's own code for a failed transfer (VPL_ERR_CANCELED when
// cancelled), or the status translation of vcs_common.h.
#pragma once

#include <stdint.h>

#include <string>

#include "vcs_types.h"
#include "vplhttp2.h"

// Adds the access info's headers in order, then sets its URL as the URI.
int setVcsAccessInfo(const VcsAccessInfo& accessInfo, VPLHttp2& request);

int vcs_s3_putFileHelper(const VcsAccessInfo& accessInfo, VPLHttp2& request, VPLHttp2_ProgressCb progressCb,
                         void* progressCtx, const std::string& srcFilePath, bool printLog);
// Also computes the content's MD5 while sending; after a 2xx answer hashValue
// holds it as 32 lower-case hexadecimal digits (unchanged after a failure).
int vcs_s3_putFileHelper(const VcsAccessInfo& accessInfo, VPLHttp2& request, VPLHttp2_ProgressCb progressCb,
                         void* progressCtx, const std::string& srcFilePath, bool printLog, std::string& hashValue);
// A body of exactly size bytes pulled from sendCb.
int vcs_s3_putFileHelperFromCb(const VcsAccessInfo& accessInfo, VPLHttp2& request, VPLHttp2_ProgressCb progressCb,
                               void* progressCtx, VPLHttp2_SendCb sendCb, void* sendCtx, uint64_t size, bool printLog);

// Downloads into destFilePath (missing parent folders are made). The content
// lands in a temporary file beside it and replaces the destination only after
// a 2xx answer, so a failed transfer leaves an existing file as it was.
int vcs_s3_getFileHelper(const VcsAccessInfo& accessInfo, VPLHttp2& request, VPLHttp2_ProgressCb progressCb,
                         void* progressCtx, const std::string& destFilePath, bool printLog);
// Downloads into recvCb; the callback sees the body of an error answer too.
int vcs_s3_getFileHelperToCb(const VcsAccessInfo& accessInfo, VPLHttp2& request, VPLHttp2_ProgressCb progressCb,
                             void* progressCtx, VPLHttp2_RecvCb recvCb, void* recvCtx, bool printLog);
