/*
 * Stamps each record with its creation time and sets up its lock pair; destruction closes the
 * input file and frees the owned request and client.
 */
#include "VcsTransaction.h"

#include "http_request.h"
#include "vpl_time.h"
#include "vplhttp2.h"

VcsTransaction::VcsTransaction() : created(VPLTime_GetMonotonicTime())
{
    VPLMutex_Init(&mutex);
    VPLCond_Init(&cond);
}

VcsTransaction::VcsTransaction(int kind) : VcsTransaction()
{
    this->kind = kind;
    request = new http_request();
}

VcsTransaction::~VcsTransaction()
{
    if (file != VPLFILE_INVALID_HANDLE)
        VPLFile_Close(file);
    delete request;
    delete http;
    VPLMutex_Destroy(&mutex);
    VPLCond_Destroy(&cond);
}
