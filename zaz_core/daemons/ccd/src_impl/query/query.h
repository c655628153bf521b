// The engine's queries to the identity, update and directory services.
#pragma once

// Creates the three service proxies. 0 or a negative code.
int Query_Init(void);
// Destroys the proxies (directory, update, identity). 0 or a negative code.
int Query_Quit(void);
