// Process-wide table of "name = value" settings read from configuration
// files; names are case-insensitive, later files override earlier ones.
// Not thread-safe: the starting thread loads, reads and quits.
#pragma once

#define CONF_NAME_SIZE 256
#define CONF_VALUE_SIZE 256

// One setting: lower-case name, then value, each zero-filled (512 bytes).
typedef struct {
    char name[CONF_NAME_SIZE];
    char value[CONF_VALUE_SIZE];
} CONFVariable_t;

int CONFInit(void);
// 0; -1 null path; -2 not initialised; -9024 missing file (table unchanged);
// another code of Util_ReadFile.
int CONFLoad(const char* fileName);
// 0 with the entry copied out; -1 null argument; -2 not initialised; -3 absent.
int CONFGetVariable(CONFVariable_t* out, const char* name);
int CONFQuit(void);
