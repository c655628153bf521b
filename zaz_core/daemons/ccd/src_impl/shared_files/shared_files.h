// Photo sharing through the cloud storage: a local file (with an optional
// preview and an opaque metadata text) stored as a new file of the user's
// "Shared by Me" dataset, shared with and withdrawn from e-mail recipients,
// and files others shared removed from the user's "Shared with Me" dataset.
// Called on the caller's thread with no cache hold; the cache is read only
// to copy the user's session, and every storage request runs without it.
// Results are 0 or a negative code: -14118 user gone, -14157 the shared
// dataset is missing, or the storage service's code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vcs_types.h"

// Directory dataset types of the two shared datasets.
#define SHARED_FILES_SBM_TYPE 20
#define SHARED_FILES_SWM_TYPE 21
#define SHARED_FILES_SBM_NAME "Shared by Me"
#define SHARED_FILES_SWM_NAME "Shared with Me"

// The storage session of the user (this device, the user's cluster over
// https) and the ids of the wanted shared datasets (0 when not wanted or
// missing; a wanted one missing gives -14157 with everything else filled).
int getVcsSessionInfo(uint32_t activationId, bool wantSbm, bool wantSwm, VcsSession& session, uint64_t& sbmDatasetId,
                      uint64_t& swmDatasetId);

// Uploads the file, records it (name: the file's last path component) and,
// when the preview file exists, uploads the preview for the new revision.
// compId and name are set once the file is recorded, also when the preview
// upload then fails.
int SharedFiles_StoreFile(uint32_t activationId, const std::string& filePath, const std::string& opaqueMetadata,
                          const std::string& previewPath, uint64_t& compId, std::string& name);
int SharedFiles_ShareFile(uint32_t activationId, const std::string& name, uint64_t compId,
                          const std::vector<std::string>& recipients, bool sendMail);
int SharedFiles_UnshareFile(uint32_t activationId, const std::string& name, uint64_t compId,
                            const std::vector<std::string>& recipients);
// Removes a file from "Shared with Me".
int SharedFiles_DeleteFile(uint32_t activationId, const std::string& name, uint64_t compId);
