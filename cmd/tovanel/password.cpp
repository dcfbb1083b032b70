#include "cmd/tovanel/password.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <string_view>

#include "internal/auth/gate.h"
#include "internal/auth/password.h"
#include "internal/base/net.h"
#include "internal/base/stop.h"

namespace tovanel::cmd {

namespace {

constexpr size_t kMinPassword = 8;

// One byte from fd: 1, 0 at the end of input, -1 with errno set.
ssize_t readByte(int fd, char& c) {
  for (;;) {
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// A line typed on the terminal: backspace takes back a character, carriage
// returns are passed over, a line feed ends it.
base::Result<std::string> readTerminalLine(int fd) {
  std::string line;
  for (;;) {
    char c = 0;
    ssize_t n = readByte(fd, c);
    if (n < 0) return std::unexpected(base::ErrnoError("read", errno));
    if (n == 0) {
      if (!line.empty()) return line;
      return std::unexpected(base::ErrEOF);
    }
    switch (c) {
      case '\b':
        if (!line.empty()) line.pop_back();
        break;
      case '\n':
        return line;
      case '\r':
        break;
      default:
        line.push_back(c);
    }
  }
}

// Shows the prompt once echo is off, reads a line and puts the terminal back
// as it was.
base::Result<std::string> readHidden(int fd, std::string_view prompt, std::ostream& err) {
  termios old{};
  if (tcgetattr(fd, &old) != 0) return std::unexpected(base::ErrnoError("tcgetattr", errno));
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;
  if (tcsetattr(fd, TCSANOW, &quiet) != 0) return std::unexpected(base::ErrnoError("tcsetattr", errno));
  err << prompt << std::flush;
  auto line = readTerminalLine(fd);
  tcsetattr(fd, TCSANOW, &old);
  err << "\n" << std::flush;
  return line;
}

// The first line of piped input with its line end.
base::Result<std::string> readPipedLine(int fd) {
  std::string line;
  for (;;) {
    char c = 0;
    ssize_t n = readByte(fd, c);
    if (n < 0) {
      if (!line.empty()) return line;
      return std::unexpected(base::ErrnoError("read", errno));
    }
    if (n == 0) {
      if (!line.empty()) return line;
      return std::unexpected(base::ErrEOF);
    }
    line.push_back(c);
    if (c == '\n') return line;
  }
}

base::Result<std::string> readPassword(int in, std::ostream& err) {
  if (isatty(in)) {
    auto first = readHidden(in, "Password: ", err);
    if (!first) return first;
    auto second = readHidden(in, "Again: ", err);
    if (!second) return second;
    if (*first != *second) return std::unexpected(base::NewError("the passwords don't match"));
    return first;
  }
  auto line = readPipedLine(in);
  if (!line) return std::unexpected(base::Wrap(line.error(), "reading the password"));
  while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
  return line;
}

}  // namespace

base::Error PrintHash(int in, std::ostream& out, std::ostream& err) {
  auto password = readPassword(in, err);
  if (!password) return password.error();
  if (password->size() < kMinPassword) return base::NewError("use a password of at least 8 characters");
  auth::MemoryGate gate;  // this command's one derivation
  auto hash = auth::HashPassword(*password, gate);
  if (!hash) return hash.error();
  out << *hash << "\n" << std::flush;
  return {};
}

}  // namespace tovanel::cmd
