// What the tests of the statistics manager look at besides its calls.
#pragma once

#include <cstdint>
#include <string>

// While the current manager's reporter waits for its next pass: 0, the
// length of that wait in seconds and the number of waits it began so far. CCD_ERROR_NOT_RUNNING (-14141) when there
// is no manager or its reporter is busy. A caller that sees 0 may move a test
// clock: the wait has already started on it.
int StatMgr_GetReporterWait(uint64_t& seconds, uint64_t& waits);

// What the operations service's answer to a report asks of the next ones: a
// redirect (kept only when it is https to a host of domain, which then
// receives the session; empty otherwise) and the interval until the next
// report in seconds, at most a week (0: the configured one).
struct StatReportAnswer {
    std::string redirectUrl;
    int reportInterval = 0;
};
StatReportAnswer StatMgr_ReadReportAnswer(const std::string& body, const std::string& domain);
