// Named objects kept in the device keychain so that the family's applications
// can share them (credentials, the developer tool's configuration).
#pragma once

#include <stddef.h>

// Location names.
const char* VPLSharedObject_CredentialsGroup(void); // "credentials"
const char* VPLSharedObject_VqToolGroup(void);      // "vqtool"

// Stores bytes (or a NUL-terminated text) as the object `name` of `location`.
// 0, VPL_ERR_INVALID for null arguments, VPL_ERR_NOT_INIT when the keychain
// cannot be reached for the location, VPL_ERR_ACCESS when it refuses the write.
int VPLSharedObject_AddData(const char* location, const char* name, const void* data, size_t length);
int VPLSharedObject_AddString(const char* location, const char* name, const char* text);

// When the object exists, points *data / *text at its bytes and sets *length;
// otherwise leaves the outputs untouched. The bytes belong to the store: copy
// them at once. They stay valid on the calling thread for the next 15 reads.
void VPLSharedObject_GetData(const char* location, const char* name, const void** data, size_t* length);
void VPLSharedObject_GetString(const char* location, const char* name, const char** text);

// Deletes the object; a missing object is success. 0, VPL_ERR_INVALID,
// VPL_ERR_NOT_INIT, VPL_ERR_ACCESS.
int VPLSharedObject_DeleteObject(const char* location, const char* name);
