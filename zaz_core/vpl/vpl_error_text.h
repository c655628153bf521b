// The system's description of an engine code that stands for an operating-
// system error, for the log lines that show the description.
#pragma once

// The description of the first error number the code stands for (strerror's
// text); "Unknown error <code>" for a code that stands for none.
const char* VPLError_Text(int code);
