/*
 * Writes each report to standard error and flushes at once, so the line shows before anything
 * later.
 */
#include "core/qn_report.h"

#include <cstdio>

void qn_report (const char* message)
{
    std::fputs (message, stderr);
    std::fflush (stderr);
}

void qn_reportf (const char* format, ...)
{
    va_list args;
    va_start (args, format);
    std::vfprintf (stderr, format, args);
    va_end (args);
    std::fflush (stderr);
}
