// Answers of the storage proxy's routes as a document sync-down reads them,
// for scripting with StorageProxyServices::ScriptRoute: pages of a dataset's
// change list with every member the reader checks, and file metadata with a
// revision list of the test's choosing.
//
//   proxy.ScriptRoute("GET", "datasetchanges", ChangePage(80, 50, {...}));
//   proxy.ScriptRoute("GET", "filemetadata", RevisionList(comp, {{3, 1}, {7, 1}, {5, 1}}));
#ifndef SYNC_DOWN_PAGES_H
#define SYNC_DOWN_PAGES_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "family_services.h"

namespace familysvc {

// One entry of a change list.
struct ChangeEntry {
    std::string name;
    uint64_t compId = 0;
    std::string type = "file";
    bool isDeleted = false;
};

// A page whose "currentVersion" is current and whose "nextVersion" is next
// (0 leaves the member out, as on the last page).
Reply ChangePage(uint64_t currentVersion, uint64_t nextVersion, const std::vector<ChangeEntry>& entries);

// File metadata listing these (revision, updateDevice) pairs in this order.
Reply RevisionList(uint64_t compId, const std::vector<std::pair<uint64_t, uint64_t>>& revisions);

// A plain error answer of that status.
Reply ErrorReply(int status);

} // namespace familysvc

#endif
