// Recording fakes of the modules the monitor, the credentials and the
// notifications call, in place of their stand-ins.
#pragma once

#include <string>
#include <vector>

namespace monitor_test {

// The fakes' calls as "name(args)", in order; only names in `only` when given.
std::vector<std::string> FakeCalls(const std::vector<std::string>& only = {});
void ResetFakeCalls();
// What ANSConn_IsActive answers.
void SetPushConnectionUp(bool up);

} // namespace monitor_test
