#include "not_yet_built.h"
#include "photo_sync.h"

int SyncDown_QuerySharedFilesItems(ccd::SyncFeature_t, const std::string&, const std::string&,
                                   google::protobuf::RepeatedPtrField<ccd::SharedFilesQueryObject>*)
{
    CCD_NOT_YET_BUILT("SyncDown_QuerySharedFilesItems");
    return CCD_ERROR_NOT_RUNNING;
}
