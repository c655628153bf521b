// The application's diagnostic log. Every line reads
//   "<yyyy-MM-dd-HH:mm:ss> <writer> [Line <n>]:<text>\n"
// in local time and goes to "<application root>/tmp/aplogs/<yyyy-MM-dd-HH>.log"
// (folder 0700, files 0600, never through a link): one file per hour, kept
// open while the hour lasts, one write per line.
//
// The writer is "-[Class method]" in a class that declares
// `static constexpr const char* kLogClass = "Class";`, the full signature in
// a plain function (spelt the same whichever compiler built it), and
// "-[Class method_block_invoke]" (or
// "function_block_invoke") inside a lambda that a method schedules.
// `VQLLOG("value=%i", value)` takes fw::format's specifiers, checked when the
// program is compiled.
#pragma once

#include <string>

#include "client_log.h"
#include "fw_format.h"
#include "fw_process.h"

namespace app_log {

// The writer of "aplogs".
client_log::Writer& writer();

// The writer's name for a log statement (see above).
std::string writerName(const char* logClass, const char* function, const char* prettyFunction);

// Writes one line stamped now. Thread-safe; a failure loses the line only.
void write(const std::string& writerName, int line, const std::string& text);

// "<application root>/tmp/aplogs".
std::string logDirectory();
// Closes the hour's file (a test's fresh root takes the next line).
void resetForTesting();
// Everything the folder holds now.
std::string textForTesting();

// The record an uncaught exception leaves in the log: a separator, the
// heading, then its name, reason, user info and call stack, each absent one
// as "(null)".
std::string crashRecord(const fw::UncaughtException& exception);

} // namespace app_log

// The process's uncaught-exception handler: writes the crash record as one
// line before it returns (the process then ends). It never waits long for a
// log write in progress, so a crash inside one cannot hang the process.
void VQUncaughtExceptionHandler(const fw::UncaughtException& exception);

#define VQLLOG(logFormat, ...)                                                                                       \
    ::app_log::write(::app_log::writerName(kLogClass, __func__, __PRETTY_FUNCTION__), __LINE__,                  \
                     ::fw::formatForLog(logFormat __VA_OPT__(, ) __VA_ARGS__))
