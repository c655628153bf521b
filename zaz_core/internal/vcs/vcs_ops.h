// The REST operations of the cloud storage service: folder listing and
// changes, access info for uploads and downloads, component ids, dataset
// versions and file metadata. Each takes a fresh VPLHttp2 object that serves
// this one request (another thread may Cancel it), blocks until the answer is
// read, and returns 0 or a negative code (vcs_common.h); result records are
// cleared first and stay empty after a failure. debug 1 also logs the body.
#pragma once

#include <stdint.h>

#include <string>

#include "vcs_types.h"

class VPLHttp2;

// ---- folders and files

// One page of a folder listing (index from 1, at most max entries).
int vcs_read_folder_paged(const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset,
                          const std::string& path, uint64_t compId, uint64_t index, uint64_t max, int debug,
                          VcsGetDirResponse& result);
// The listing request alone; the raw answer body goes to response. With
// sortFlag 1, "&sortBy=" + sortBy (percent-encoded) is added.
int vcs_read_folder_helper(const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset,
                           const std::string& path, uint64_t compId, uint64_t index, uint64_t max, int sortFlag,
                           const std::string& sortBy, int debug, std::string& response);
// Times in seconds, sent as given.
int vcs_make_dir(const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset, const std::string& path,
                 uint64_t parentCompId, uint64_t lastChanged, uint64_t createDate, uint64_t updateDevice, int debug,
                 VcsMakeDirResponse& result);
// Flags count only when exactly 1.
int vcs_delete_dir(const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset, const std::string& path,
                   uint64_t compId, int isRecursive, int hasDatasetVersion, uint64_t dirDatasetVersion, int debug);
int vcs_delete_file(const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset, const std::string& path,
                    uint64_t compId, int hasRevision, uint64_t revision, int debug);

// ---- access info, component id, dataset version

int vcs_access_info_for_file_put(const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset, int debug,
                                 VcsAccessInfo& accessInfo);
int vcs_access_info_for_file_get(const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset,
                                 const std::string& path, uint64_t compId, uint64_t revision, int debug,
                                 VcsAccessInfo& accessInfo);
// A missing path is the service's error 5352: -35352.
int vcs_get_comp_id(const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset, const std::string& path,
                    int debug, uint64_t& compId);
int vcs_get_dataset_info(const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset, int debug,
                         uint64_t& currentVersion);

// ---- file metadata (times in engine microseconds)

// Records an uploaded revision. Both times must be at least one second
// (1,000,000); an earlier one is refused with CCD_ERROR_PARAMETER and nothing
// is sent.
int vcs_post_file_metadata(const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset,
                           const std::string& path, uint64_t folderCompId, bool hasCompId, uint64_t compId,
                           uint64_t uploadRevision, uint64_t lastChanged, uint64_t createDate, uint64_t size,
                           const std::string& contentHash, const std::string& clientGeneratedHash,
                           uint64_t updateDevice, bool hasAccessUrl, const std::string& accessUrl, int debug,
                           VcsFileMetadataResponse& result);
int vcs_get_file_metadata(const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset,
                          const std::string& path, uint64_t compId, int debug, VcsFileMetadataResponse& result);
// The same read with the answer body handed back unparsed (also the error
// body after an HTTP or service error).
int vcs_get_file_metadata_http_response(const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset,
                                        const std::string& path, uint64_t compId, int debug, std::string& response);
