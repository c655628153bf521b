// What the extension server's tests need beyond its entry points.
#pragma once

// Makes the running server's service thread fail, as a broken listen socket
// would: the recovery thread then starts a new server on a new port.
void TSExtServer_FailServiceForTesting(void);
