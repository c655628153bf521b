// The share operations of the cloud storage service: grant or withdraw
// recipients' access to a file of the user's shared-by-me dataset (category
// "sbm"), and remove a file from the shared-with-me dataset ("swm"). They run
// the request sequence of every REST operation (vcs_common.h) with a fresh
// VPLHttp2 object each and return 0 or a negative code; the answer body is
// not read.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "vcs_types.h"

class VPLHttp2;

// sendMail: any value but 0 asks the service to mail the recipients.
int VcsShare_share(const VcsSession& session, VPLHttp2& request, uint64_t datasetId, const std::string& path,
                   uint64_t compId, const std::vector<std::string>& recipients, int sendMail, int debug);
int VcsShare_unshare(const VcsSession& session, VPLHttp2& request, uint64_t datasetId, const std::string& path,
                     uint64_t compId, const std::vector<std::string>& recipients, int debug);
int VcsShare_deleteFileSharedWithMe(const VcsSession& session, VPLHttp2& request, uint64_t datasetId,
                                    const std::string& path, uint64_t compId, int debug);

// The body of a share or unshare: {"recipients":[...]} without blanks.
std::string VcsShare_recipientsBody(const std::vector<std::string>& recipients);
