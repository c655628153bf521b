// The usage statistics manager: one reporter per signed-in user.
#pragma once

#include <cstdint>

// 0, -14142 when started already, or the start's code.
int StatMgr_Start(uint64_t userId);
// 0 or a negative code.
int StatMgr_Stop(void);
// The notification connection changed. 0 or a negative code (only logged).
int StatMgr_NotifyConnectionChange(void);

#include <list>
#include <string>

struct TSAnalysisRecord;

// Adds one occurrence of the event for the application. 0.
int StatMgr_AddEventBegin(const std::string& appId, const std::string& eventId);
// Records nothing. 0.
int StatMgr_AddEventEnd(void);
// The tunnel's statistics query is done: sends each record of the list to
// the device event service through the local HTTP service.
void StatMgr_QueryTSDBDoneCb(std::list<TSAnalysisRecord>& records, uint64_t clock);
