// Client of the identity and account service: sign-in and sign-out, external
// sign-in, accounts, session and server keys, pairing tokens and the device's
// virtual-device credentials.
#ifndef RUDIZ_IAS_CLIENT_H
#define RUDIZ_IAS_CLIENT_H

#include <stdint.h>

#include "rudiz_ias_service_types.pb.h"
#include "rudiz_soap_call.h"

int VPLIas_CreateProxy(const char* server, uint16_t port, VPLSoapProxy** proxy);
int VPLIas_DestroyProxy(VPLSoapProxy* proxy);

// Each: 0, or an engine code. The response holds the service's answer once
// it was parsed, also when the service reported an error.
int VPLIas_ExternalLogin(VPLSoapProxy* proxy, uint64_t timeout, const rudiz::ias::ExternalLoginRequestType& request,
                         rudiz::ias::ExternalLoginResponseType& response);
int VPLIas_CreateAcceptedPairingToken(VPLSoapProxy* proxy, uint64_t timeout,
                                      const rudiz::ias::CreateAcceptedPairingTokenRequestType& request,
                                      rudiz::ias::CreateAcceptedPairingTokenResponseType& response);
int VPLIas_GetSessionKey(VPLSoapProxy* proxy, uint64_t timeout, const rudiz::ias::GetSessionKeyRequestType& request,
                         rudiz::ias::GetSessionKeyResponseType& response);
int VPLIas_Login(VPLSoapProxy* proxy, uint64_t timeout, const rudiz::ias::LoginRequestType& request,
                 rudiz::ias::LoginResponseType& response);
int VPLIas_Logout(VPLSoapProxy* proxy, uint64_t timeout, const rudiz::ias::LogoutRequestType& request,
                  rudiz::ias::LogoutResponseType& response);
int VPLIas_RegisterVirtualDevice(VPLSoapProxy* proxy, uint64_t timeout,
                                 const rudiz::ias::RegisterVirtualDeviceRequestType& request,
                                 rudiz::ias::RegisterVirtualDeviceResponseType& response);
int VPLIas_RenewVirtualDeviceCredentials(VPLSoapProxy* proxy, uint64_t timeout,
                                         const rudiz::ias::RenewVirtualDeviceCredentialsRequestType& request,
                                         rudiz::ias::RenewVirtualDeviceCredentialsResponseType& response);
int VPLIas_GetServerKey(VPLSoapProxy* proxy, uint64_t timeout, const rudiz::ias::GetServerKeyRequestType& request,
                        rudiz::ias::GetServerKeyResponseType& response);
int VPLIas_CreateUserAndAccount(VPLSoapProxy* proxy, uint64_t timeout,
                                const rudiz::ias::CreateUserAndAccountRequestType& request,
                                rudiz::ias::CreateUserAndAccountResponseType& response);

#endif
