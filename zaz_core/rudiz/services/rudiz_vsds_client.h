// Client of the directory service: the user's datasets, linked devices and
// their names and details, the user's storage and the cloud's view of the user.
#ifndef RUDIZ_VSDS_CLIENT_H
#define RUDIZ_VSDS_CLIENT_H

#include <stdint.h>

#include "rudiz_soap_call.h"
#include "rudiz_vs_directory_service_types.pb.h"

int VPLVsDirectory_CreateProxy(const char* server, uint16_t port, VPLSoapProxy** proxy);
int VPLVsDirectory_DestroyProxy(VPLSoapProxy* proxy);

// Each: 0, or an engine code; the output is filled only on success, except
// UpdateDeviceInfo's, which holds whatever the answer carried.
int VPLVsDirectory_AddDataSet(VPLSoapProxy* proxy, uint64_t timeout, const rudiz::vsDirectory::AddDataSetInput& in,
                              rudiz::vsDirectory::AddDataSetOutput& out);
int VPLVsDirectory_DeleteDataSet(VPLSoapProxy* proxy, uint64_t timeout,
                                 const rudiz::vsDirectory::DeleteDataSetInput& in,
                                 rudiz::vsDirectory::DeleteDataSetOutput& out);
int VPLVsDirectory_LinkDevice(VPLSoapProxy* proxy, uint64_t timeout, const rudiz::vsDirectory::LinkDeviceInput& in,
                              rudiz::vsDirectory::LinkDeviceOutput& out);
int VPLVsDirectory_UnlinkDevice(VPLSoapProxy* proxy, uint64_t timeout, const rudiz::vsDirectory::UnlinkDeviceInput& in,
                                rudiz::vsDirectory::UnlinkDeviceOutput& out);
int VPLVsDirectory_SetDeviceName(VPLSoapProxy* proxy, uint64_t timeout,
                                 const rudiz::vsDirectory::SetDeviceNameInput& in,
                                 rudiz::vsDirectory::SetDeviceNameOutput& out);
int VPLVsDirectory_ListUserStorage(VPLSoapProxy* proxy, uint64_t timeout,
                                   const rudiz::vsDirectory::ListUserStorageInput& in,
                                   rudiz::vsDirectory::ListUserStorageOutput& out);
int VPLVsDirectory_UpdateDeviceInfo(VPLSoapProxy* proxy, uint64_t timeout,
                                    const rudiz::vsDirectory::UpdateDeviceInfoInput& in,
                                    rudiz::vsDirectory::UpdateDeviceInfoOutput& out);
int VPLVsDirectory_GetCloudInfo(VPLSoapProxy* proxy, uint64_t timeout, const rudiz::vsDirectory::GetCloudInfoInput& in,
                                rudiz::vsDirectory::GetCloudInfoOutput& out);

#endif
