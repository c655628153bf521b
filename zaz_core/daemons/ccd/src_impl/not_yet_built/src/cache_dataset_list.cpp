/*
 * Takes the notice of a changed dataset list without acting on it.
 */
#include "cache_dataset_list.h"
#include "not_yet_built.h"

void cache_processUpdatedDatasetList(uint64_t)
{
    CCD_NOT_YET_BUILT("cache_processUpdatedDatasetList");
}
