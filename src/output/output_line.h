// Writing the tool's console lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Values come from whoever named a file or started a process. Every byte that
// a terminal could act on, hide or reorder is written as \xNN, so that what
// the reader sees is what the value holds: C0 controls (0x00-0x1f), DEL
// (0x7f), each byte of a C1 control in UTF-8 (c2 80 - c2 9f), each byte that
// is not part of well-formed UTF-8 (a stray or cut-short byte, an overlong
// form, a surrogate, a code point above U+10FFFF), and each byte of the
// characters that reorder, join or hide text: the bidirectional controls,
// the zero-width and joiner characters, the line and paragraph separators,
// the soft hyphen, the byte order mark and the tag characters (the manual's
// Escaping lists them). A raw newline would forge whole lines, a raw ESC or
// CSI would drive the reader's terminal, a right-to-left override would show
// the name in another order. The backslash itself is written as \x5c, so
// that every printed value reads back as exactly one byte string. Every
// other byte, the printable text of every script, is kept.
//
// escapeValueInto writes the escaped value to out, which has room for at
// least 4 * value.size() bytes, and returns the bytes written; it allocates
// nothing and makes no system call. escapeValue returns it as a string.
size_t escapeValueInto(std::string_view value, char *out);
std::string escapeValue(std::string_view value);

// Writes label, the escaped value and a newline with one write, so that a line
// is complete and visible the moment it is written, also through a pipe.
void writeLine(int fd, std::string_view label, std::string_view value);

// Writes all of text, resuming after short writes and interruptions and
// waiting while a non-blocking output is full. When the reader has gone
// (EPIPE) the tool ends as SIGPIPE's default action ends it, even if SIGPIPE
// was left ignored or blocked by whoever started it; any other failure is
// reported as "write: REASON" on standard error and ends the tool with status 1.
void writeAll(int fd, std::string_view text);

// Writes "CALL: REASON" for errno on standard error, REASON as perror gives
// it in the C locale, and ends the tool with status 1. Makes no call but the
// write and the end: the confinement allows them, and a failure once the tool
// is confined reads as one before.
[[noreturn]] void endWithFailureOf(const char *call);

// A line put together where nothing may be allocated (a signal handler, the
// walk's watching thread); what passes its capacity is cut.
struct LineBuffer {
  char text[512];
  size_t length = 0;
};
void appendText(LineBuffer *line, std::string_view text);
void appendDecimal(LineBuffer *line, unsigned long value);
// A value escaped as every value of a line.
void appendEscaped(LineBuffer *line, std::string_view value);
