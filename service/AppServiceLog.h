#pragma once

#include <optional>
#include <string>

// The service's daily log, part of unit AppService.
//
// One file per local calendar day, named by LogPattern. Each text becomes one line: the local date and time of
// the call, " - " and the text. The locale's short date and long time are fixed, whatever the machine's
// locale, so that a log reads the same everywhere: "dd/mm/yyyy" and "hh:nn:ss" on the 24-hour clock, every field
// with leading zeros, e.g. "05/03/2024 08:03:07"; at exactly midnight (00:00:00.000) the time is left out, as
// Windows leaves a zero time out of a date-time text. A text with line breaks (CR LF, LF or CR) becomes several
// lines, only the first with the time stamp; a text that ends with a break leaves an empty line. Every line ends
// with CR LF.
//
// A new file is written in the system's ANSI code page without a byte-order mark; an existing file is written
// back in the encoding its byte-order mark names (UTF-8, UTF-16LE, UTF-16BE; the ANSI code page without one).

/// Path of the day's log file with "%s" for the local date as yyyymmdd: the service program's folder, "logs/"
/// and "log_%s.log". Set once by the service template before anything logs; empty until then, and logging then
/// fails for the empty file name.
extern std::string LogPattern;

/// Appends `text` to the current day's file, and raises nothing: a line that cannot be written (a full disk, no
/// rights, an unknown ANSI code page) is lost, so that no caller stops its work for the log. The first line
/// written after such losses comes after one that tells how many lines were lost and why the first was:
/// "--> ERROR: WriteLog: <n> log lines lost: <reason>". Returns why this line was lost; nothing when it was
/// written. Safe from any thread.
std::optional<std::string> WriteLog(const std::string& text);

/// Appends `text`, time-stamped now, to `fileName`, creating the file when missing. Lines of concurrent calls
/// never mix; each thread's lines keep its call order. Raises EFileError (platform/print/FileError.h) when the
/// file cannot be read or written, leaving no part of the line in it, and ECodePageError when the ANSI code
/// page is unknown.
void AppendLogLine(const std::string& fileName, const std::string& text);
