// Result codes shared by the whole engine: 0 is success, a negative value one
// of the codes below, and the translation of operating-system error numbers.
#pragma once

#define VPL_OK 0
#define VPL_ERR_NOMEM (-9000)
#define VPL_ERR_PERM (-9001)
#define VPL_ERR_INTR (-9002)
#define VPL_ERR_IO (-9003)
#define VPL_ERR_BADF (-9004)
#define VPL_ERR_AGAIN (-9005)
#define VPL_ERR_BUSY (-9006)
#define VPL_ERR_INVALID (-9007)
#define VPL_ERR_DEADLK (-9008)
#define VPL_ERR_MAX (-9009)
#define VPL_ERR_CONNRESET (-9010)
#define VPL_ERR_DESTADDRREQ (-9011)
#define VPL_ERR_FAULT (-9012)
#define VPL_ERR_ISCONN (-9013)
#define VPL_ERR_MSGSIZE (-9014)
#define VPL_ERR_NOBUFS (-9015)
#define VPL_ERR_NOTCONN (-9016)
#define VPL_ERR_NOTSOCK (-9017)
#define VPL_ERR_OPNOTSUPP (-9018)
#define VPL_ERR_PIPE (-9019)
#define VPL_ERR_ADDRINUSE (-9020)
#define VPL_ERR_ADDRNOTAVAIL (-9021)
#define VPL_ERR_LOOP (-9022)
#define VPL_ERR_NAMETOOLONG (-9023)
#define VPL_ERR_NOENT (-9024)
#define VPL_ERR_NOTDIR (-9025)
#define VPL_ERR_ROFS (-9026)
#define VPL_ERR_NO_URI (-9028)
#define VPL_ERR_SOCKET (-9029)
#define VPL_ERR_CONNABORTED (-9031)
#define VPL_ERR_NETUNREACH (-9032)
#define VPL_ERR_NETDOWN (-9033)
#define VPL_ERR_NETRESET (-9034)
#define VPL_ERR_CONNREFUSED (-9039)
#define VPL_ERR_NOSPC (-9041)
#define VPL_ERR_NOTEMPTY (-9042)
#define VPL_ERR_EXIST (-9043)
#define VPL_ERR_NOSYS (-9044)
#define VPL_ERR_NODEV (-9045)
#define VPL_ERR_TXTBSY (-9046)
#define VPL_ERR_XDEV (-9057)
#define VPL_ERR_CANCELED (-9087)
#define VPL_ERR_MDNS_NOT_RUNNING (-9088)
#define VPL_ERR_IS_INIT (-9089)
#define VPL_ERR_NOT_INIT (-9090)
#define VPL_ERR_ACCESS (-9091)
#define VPL_ERR_TIMEOUT (-9096)
#define VPL_ERR_NO_THREAD (-9097)
#define VPL_ERR_FAIL (-9099)

// Codes of the HTTP and SOAP clients.
#define VPL_ERR_HTTP_ENGINE (-9601)
#define VPL_ERR_SOAP_OVERFLOW (-9602)
#define VPL_ERR_HTTP_STATUS (-9603)
#define VPL_ERR_BAD_RESPONSE (-9605)
#define VPL_ERR_INVALID_LOGIN (-9607)
#define VPL_ERR_SSL (-9610)
#define VPL_ERR_SSL_DATE_INVALID (-9611)
#define VPL_ERR_RESPONSE_TRUNCATED (-9612)
#define VPL_ERR_CALLBACK (-9613)
#define VPL_ERR_HTTP_SERVER_ERROR (-9614)

// The engine code for an operating-system error number: 0 for 0; a number the
// table does not know gives VPL_ERR_FAIL and one warning report.
int VPLError_FromErrno(int errnum);
// The operating-system error number for an engine code: 0 for VPL_OK, the
// first number of the table above that maps to the code, else EIO.
int VPLError_ToErrno(int code);
