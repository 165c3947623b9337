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

bool isEscapedAlone(unsigned char byte) { return byte < 0x20 || byte == 0x7f || byte == 0x5c; }

bool isC1ControlAt(std::string_view value, size_t at) {
  if (at + 1 >= value.size() || static_cast<unsigned char>(value[at]) != 0xc2) return false;
  const auto next = static_cast<unsigned char>(value[at + 1]);
  return next >= 0x80 && next <= 0x9f;
}

char *appendEscapedByte(char *end, unsigned char byte) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  *end++ = '\\';
  *end++ = 'x';
  *end++ = kHexDigits[byte >> 4];
  *end++ = kHexDigits[byte & 0x0f];
  return end;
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
  char *end = out;
  for (size_t at = 0; at < value.size(); ++at) {
    const auto byte = static_cast<unsigned char>(value[at]);
    if (isC1ControlAt(value, at)) {
      end = appendEscapedByte(end, byte);
      end = appendEscapedByte(end, static_cast<unsigned char>(value[++at]));
    } else if (isEscapedAlone(byte)) {
      end = appendEscapedByte(end, byte);
    } else {
      *end++ = value[at];
    }
  }
  return static_cast<size_t>(end - out);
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
