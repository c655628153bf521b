// The client layer's diagnostic log. Every line reads
//   "<yyyy-MM-dd-HH:mm:ss> -[<class> <function>] [Line <n>]:<text>\n"
// in local time, and goes to "<application root>/tmp/yub_sdk_logs/
// <yyyy-MM-dd-HH>.log" (folder 0700, files 0600): one file per hour, kept open
// while the hour lasts, one write per line, so a crash loses no logged line.
// A line that cannot be written is lost; the caller never notices.
//
// A class that logs declares `static constexpr const char* kLogClass =
// "ClassName";` and writes `YUBLOG("text %d", value);` in its methods; free
// functions find the global kLogClass below.
#pragma once

#include <string>

#include "fw_value.h"

// The class name of lines written outside any class that logs.
inline constexpr const char* kLogClass = "";

// What stands in a logged description in place of a secret value.
inline constexpr const char* kYUBLogMask = "<masked>";

namespace client_log {

// Formats and writes one line (see above). Thread-safe.
void write(const char* logClass, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The folder that holds the hourly files.
std::string logDirectory();

// Closes the open hour's file, so the next line goes below the application
// root in force then (a test's fresh root).
void resetForTesting();

// Everything the log's folder holds now.
std::string textForTesting();

} // namespace client_log

#define YUBLOG(format, ...) ::client_log::write(kLogClass, __func__, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)

// The dictionary as text ("{key = value; ...}", nested dictionaries and
// arrays too) with the values of the keys that carry secrets ("password",
// "serviceTicket", "sessionHandle", "YubCredential", "pairingtoken",
// "accessToken", "vqlCredentialHeader") replaced by kYUBLogMask.
std::string yubMaskedDescription(const fw::Dictionary& dictionary);
