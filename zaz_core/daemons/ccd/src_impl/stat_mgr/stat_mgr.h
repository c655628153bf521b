// The usage-statistics manager, as the engine cache calls it.
#pragma once

// The notification connection changed. 0 or a negative code (only logged).
int StatMgr_NotifyConnectionChange(void);
