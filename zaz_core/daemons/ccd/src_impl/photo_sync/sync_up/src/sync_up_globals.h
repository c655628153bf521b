// What the upload engine's source files share of the process: the count of
// running dispatchers and the test hook.
#pragma once

namespace syncup {

void dispatcherStarted();
void dispatcherEnded();
// Calls the test's hook, when one is set.
void reportSleep();

} // namespace syncup
