// The one-way upload's transfer step: creations and updates are not applied
// yet, and a settled row ends its pass (the row stays queued).
#include "not_yet_built.h"
#include "sync_config_impl.h"

void SyncConfigOneWayUpImpl::ApplyUploadCreateOrUpdate(bool) { CCD_NOT_YET_BUILT("ApplyUploadCreateOrUpdate"); }

void SyncConfigOneWayUpImpl::handleChangeLogResult(bool, const UploadChangeLogRow&, bool& endNow) {
    CCD_NOT_YET_BUILT("handleChangeLogResult");
    endNow = true;
}
