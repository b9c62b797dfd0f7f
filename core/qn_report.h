#pragma once
// The imaging library reports misuse and bad data by one line on standard
// error, then a false result. The texts are part of the system's behaviour:
// callers pass them complete, with their final newline.

#include <cstdarg>

void qn_report (const char* message);

// printf-style variant for messages that carry numbers.
void qn_reportf (const char* format, ...) __attribute__ ((format (printf, 1, 2)));
