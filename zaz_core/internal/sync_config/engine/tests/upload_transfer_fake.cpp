// The upload transfer step as the upload tests see it: creations and updates
// stay queued (the tests read the change log), and a settled row leaves the
// log when done or is queued again with its count raised on error.
#include "ccd_error.h"
#include "sync_config_impl.h"

void SyncConfigOneWayUpImpl::ApplyUploadCreateOrUpdate(bool) {}

void SyncConfigOneWayUpImpl::handleChangeLogResult(bool isError, const UploadChangeLogRow& row, bool& endNow) {
    endNow = false;
    beginDbTransactionOrLog();
    int rc = isError ? localDb.uploadChangeLog_incErr(row.row_id) : localDb.uploadChangeLog_remove(row.row_id);
    if (rc != 0) {
        endNow = true;
    }
    commitDbTransactionOrLog(0, false);
}
