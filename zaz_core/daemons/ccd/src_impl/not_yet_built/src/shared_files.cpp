#include "dataset_manager.h"
#include "not_yet_built.h"

int DatasetManager_CreateDataset(uint32_t, const char*, int, const char*, uint64_t&)
{
    CCD_NOT_YET_BUILT("DatasetManager_CreateDataset");
    return CCD_ERROR_NOT_RUNNING;
}
