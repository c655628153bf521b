// Client of the update service: the software-update check.
#ifndef RUDIZ_NUS_CLIENT_H
#define RUDIZ_NUS_CLIENT_H

#include <stdint.h>

#include "rudiz_nus_service_types.pb.h"
#include "rudiz_soap_call.h"

int VPLNus_CreateProxy(const char* server, uint16_t port, VPLSoapProxy** proxy);
int VPLNus_DestroyProxy(VPLSoapProxy* proxy);

// 0, or an engine code; the response is filled only on success.
int VPLNus_GetSystemUpdate(VPLSoapProxy* proxy, uint64_t timeout, const rudiz::nus::GetSystemUpdateRequestType& request,
                           rudiz::nus::GetSystemUpdateResponseType& response);

#endif
