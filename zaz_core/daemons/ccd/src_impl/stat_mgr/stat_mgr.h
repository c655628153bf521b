// The usage-statistics manager: counts application events and reports them
// to the operations service.
#pragma once

#include <string>

// Adds one occurrence of the event for the application. 0.
int StatMgr_AddEventBegin(const std::string& appId, const std::string& eventId);
// Records nothing. 0.
int StatMgr_AddEventEnd(void);
