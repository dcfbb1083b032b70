/*
 * Turns typed numbers into international form and keeps an outbox file with one JSON line per
 * message. Send checks the message, builds a receipt, appends it and returns that same receipt;
 * Outbox reads the file from its end, so the last line appended comes first. One mutex covers both
 * the append and the read.
 */
#include "internal/texting/texting.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"

namespace tovanel::texting {

// nlohmann finds this pair by argument-dependent lookup, so both must stay in the namespace of
// Receipt.
void to_json(base::Json& j, const Receipt& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Receipt& v) { base::FromJSON(j, v); }

base::Result<std::string> Normalize(std::string_view typed) {
  const std::string_view text = base::TrimSpace(typed);
  if (text.empty()) return std::string();
  std::string digits;
  for (char c : text) {
    // Everything but digits is dropped, so "(555) 123-4567" becomes 5551234567 and then
    // "+15551234567".
    if (c >= '0' && c <= '9') digits += c;
  }
  // The plus decides how ten digits read: "+47 123 45 678" stays "+4712345678", while the same
  // digits without it would become "+14712345678".
  if (text.front() == '+') {
    if (digits.size() >= 8 && digits.size() <= 15) return "+" + digits;
  } else if (digits.size() == 10) {
    return "+1" + digits;
  } else if (digits.size() == 11 && digits.front() == '1') {
    return "+" + digits;
  }
  return std::unexpected(NotMobile(text));
}

base::Error NotMobile(std::string_view text) {
  return base::NewError(
      base::Quote(text) +
      " doesn't look like a mobile number: use the full number, with + and the country code outside North America");
}

base::Error Check(const Message& msg) {
  if (msg.To.empty() || msg.To.find('+') == std::string::npos) return ErrNoNumber;
  // The limit counts bytes, so a letter that takes two bytes in UTF-8 uses up two of the 480.
  if (msg.Body.size() > kMaxBody) return ErrTooLong;
  return {};
}

namespace {

base::Result<std::string> ReceiptID() {
  std::array<unsigned char, 8> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
    return std::unexpected(base::NewError("the system's random source failed"));
  }
  // Each byte gives two digits, high half first, so eight bytes make an ID of 16 characters.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : raw) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

base::Error AppendLine(const std::string& path, const std::string& line) {
  // The mode applies when this call creates the file; an existing one keeps the mode it has.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::NewError("open " + path + ": " + std::strerror(errno));
  std::string_view rest = line;
  base::Error err;
  // write may take fewer bytes than asked, so the loop goes on with the rest, and a call
  // interrupted by a signal is tried again.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = base::NewError("write " + path + ": " + std::strerror(errno));
      break;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  // The descriptor is closed after a failed write too, and the write's error wins over one from
  // close.
  if (::close(fd) != 0 && !err) err = base::NewError("close " + path + ": " + std::strerror(errno));
  return err;
}

}  // namespace

std::string Mock::Source() const { return "mock (messages go to an outbox file, not to phones)"; }

base::Result<Receipt> Mock::Send(std::stop_token, const Message& msg) {
  if (auto err = Check(msg)) return std::unexpected(err);
  auto id = ReceiptID();
  if (!id) return std::unexpected(id.error());
  Receipt r{.ID = *id,
            .To = msg.To,
            .Name = msg.Name,
            .Body = msg.Body,
            .Status = "queued (mock: not really sent)",
            .At = base::ClockOr(clock).Now().UTC()};
  auto line = base::MarshalJSON(base::Json(r));
  if (!line) return std::unexpected(line.error());
  // The receipt and its line are ready before the lock is taken, so it is held for the file work
  // alone.
  base::MutexLock lock(mu_);
  if (auto err = AppendLine(File, *line + "\n")) return std::unexpected(err);
  return r;
}

base::Result<std::vector<Receipt>> Mock::Outbox(size_t n) {
  std::string text;
  {
    base::MutexLock lock(mu_);
    auto got = base::ReadFile(File);
    if (!got) {
      if (base::IsNotExist(got.error())) return std::vector<Receipt>{};
      return std::unexpected(got.error());
    }
    text = std::move(*got);
  }
  std::vector<Receipt> out;
  size_t end = text.size();
  // Blank and undecodable lines don't count toward n. For "a\nb\n" the first turn finds the empty
  // text after the last newline, the second "b", the third "a".
  while (end > 0 && out.size() < n) {
    const size_t start = text.rfind('\n', end - 1) == std::string::npos ? 0 : text.rfind('\n', end - 1) + 1;
    const std::string_view line = std::string_view(text).substr(start, end - start);
    end = start == 0 ? 0 : start - 1;
    if (base::TrimSpace(line).empty()) continue;
    // A line cut short by a crash mid-write is passed over, not a failure
    // of the whole outbox.
    auto r = base::DecodeJSON<Receipt>(line);
    if (r) out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace tovanel::texting
