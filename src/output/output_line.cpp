#include "output/output_line.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

namespace {

// The length of the well-formed UTF-8 sequence that starts at value[at], with
// its code point, or 0: an overlong form, a surrogate, a code point above
// U+10FFFF and a sequence cut short are not well formed.
size_t wellFormedAt(std::string_view value, size_t at, char32_t *codePoint) {
  const auto lead = static_cast<unsigned char>(value[at]);
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  }
  // The second byte's range is what rules out the overlong forms, the
  // surrogates and what lies above U+10FFFF.
  unsigned char low = 0x80, high = 0xbf;
  size_t length = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (value.size() - at < length) return 0;
  char32_t point = lead & (0x7f >> length);
  for (size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(value[at + i]);
    if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xbf)) return 0;
    point = point << 6 | (byte & 0x3f);
  }
  *codePoint = point;
  return length;
}

// What a terminal acts on, hides or reorders, and the backslash: the manual's
// Escaping lists each and why.
bool isEscaped(char32_t c) {
  return c < 0x20 || c == 0x5c || (c >= 0x7f && c <= 0x9f) || c == 0xad || c == 0x61c ||
         c == 0x180e || (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) ||
         (c >= 0x2060 && c <= 0x206f) || c == 0xfeff || (c >= 0xe0000 && c <= 0xe007f);
}

// The default action of SIGPIPE, whatever disposition and mask were inherited.
// None of these calls can fail for SIGPIPE, and raise does not return.
void endAsBrokenPipe() {
  (void)signal(SIGPIPE, SIG_DFL);
  sigset_t brokenPipe;
  sigemptyset(&brokenPipe);
  sigaddset(&brokenPipe, SIGPIPE);
  (void)sigprocmask(SIG_UNBLOCK, &brokenPipe, nullptr);
  (void)raise(SIGPIPE);
}

}  // namespace

size_t escapeValueInto(std::string_view value, char *out) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  size_t written = 0;
  for (size_t at = 0; at < value.size();) {
    char32_t codePoint = 0;
    const size_t length = wellFormedAt(value, at, &codePoint);
    const bool kept = length > 0 && !isEscaped(codePoint);
    for (const size_t end = at + (length > 0 ? length : 1); at < end; ++at) {
      const auto byte = static_cast<unsigned char>(value[at]);
      if (kept) {
        out[written++] = static_cast<char>(byte);
        continue;
      }
      out[written++] = '\\';
      out[written++] = 'x';
      out[written++] = kHexDigits[byte >> 4];
      out[written++] = kHexDigits[byte & 0x0f];
    }
  }
  return written;
}

std::string escapeValue(std::string_view value) {
  std::string escaped(4 * value.size(), '\0');
  escaped.resize(escapeValueInto(value, escaped.data()));
  return escaped;
}

void writeLine(int fd, std::string_view label, std::string_view value) {
  std::string line;
  line.reserve(label.size() + value.size() + 1);
  line.append(label);
  line.append(escapeValue(value));
  line.push_back('\n');
  writeAll(fd, line);
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EAGAIN) {
      pollfd output{fd, POLLOUT, 0};
      ppoll(&output, 1, nullptr, nullptr);
      continue;
    }
    if (written < 0 && errno == EPIPE) endAsBrokenPipe();
    // A lost line would read as "nobody touched it": a full disk, a
    // terminal gone (EIO) or any other failure ends the tool instead.
    if (written <= 0) {
      // A write that takes nothing of a non-empty text would be retried for ever.
      if (written == 0) errno = EIO;
      endWithFailureOf("write");
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
}

void endWithFailureOf(const char *call) {
  const int failure = errno;
  const char *reason = strerrordesc_np(failure);
  LineBuffer line;
  appendText(&line, call);
  appendText(&line, ": ");
  if (reason != nullptr) {
    appendText(&line, reason);
  } else {
    appendText(&line, "Unknown error ");
    if (failure < 0) appendText(&line, "-");
    appendDecimal(&line, static_cast<unsigned long>(failure < 0 ? -failure : failure));
  }
  appendText(&line, "\n");
  while (write(STDERR_FILENO, line.text, line.length) < 0 && errno == EINTR) {
  }
  _exit(1);
}

void appendText(LineBuffer *line, std::string_view text) {
  const size_t taken = std::min(text.size(), sizeof line->text - line->length);
  memcpy(line->text + line->length, text.data(), taken);
  line->length += taken;
}

void appendDecimal(LineBuffer *line, unsigned long value) {
  char digits[24];
  size_t start = sizeof digits;
  do {
    digits[--start] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  appendText(line, std::string_view(digits + start, sizeof digits - start));
}

void appendEscaped(LineBuffer *line, std::string_view value) {
  const size_t room = (sizeof line->text - line->length) / 4;
  line->length += escapeValueInto(value.substr(0, room), line->text + line->length);
}
