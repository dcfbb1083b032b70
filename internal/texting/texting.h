#pragma once
// Text messages to people's phones: mobile numbers in international form,
// and the sender the web pages hand messages to.
//
//   auto number = texting::Normalize("(555) 123-4567");      // "+15551234567"
//   texting::Mock outbox;
//   outbox.File = dataDir + "/texts-outbox.jsonl";
//   auto receipt = outbox.Send(stop, {.To = *number, .Name = "Nora", .Body = "hi"});
//   auto last = outbox.Outbox(20);                            // newest first
//
// The only sender built here is the outbox: it writes each message as one
// JSON line to a file and never sends anything off this machine.

#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"

namespace tovanel::texting {

// The number as typed, in international form ("+" and 8 to 15 digits); an
// empty text gives an empty number. Ten digits without "+" are taken as
// North American ("+1"), as are eleven beginning with 1.
base::Result<std::string> Normalize(std::string_view typed);
// The refusal of a number that is not a mobile number, quoting text.
base::Error NotMobile(std::string_view text);

struct Message {
  std::string To{};    // international form
  std::string Name{};  // who it is for; may be empty
  std::string Body{};
};

struct Receipt {
  std::string ID{};
  std::string To{};
  std::string Name{};
  std::string Body{};
  std::string Status{};
  base::Time At{};

  bool operator==(const Receipt&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &Receipt::ID, ""), base::Field("to", &Receipt::To, ""),
                        base::Field("name", &Receipt::Name, base::kOmitEmpty, ""),
                        base::Field("body", &Receipt::Body, ""), base::Field("status", &Receipt::Status, ""),
                        base::Field("at", &Receipt::At, ""));
  }
};
void to_json(base::Json& j, const Receipt& v);
void from_json(const base::Json& j, Receipt& v);

// The longest message a sender takes, in bytes.
inline constexpr size_t kMaxBody = 480;
inline const base::Error ErrNoNumber = base::NewError("no mobile number");
inline const base::Error ErrTooLong = base::NewError("the message is too long for a text");

class Sender {
 public:
  virtual ~Sender() = default;
  // The n most recent receipts, newest first; empty before the first message.
  virtual base::Result<std::vector<Receipt>> Outbox(size_t n) = 0;
  virtual base::Result<Receipt> Send(std::stop_token stop, const Message& msg) = 0;
  // Where messages go, in words.
  virtual std::string Source() const = 0;
};

// The checks every sender makes before a message goes anywhere.
base::Error Check(const Message& msg);

// The outbox: each message becomes one JSON line of File (mode 0600).
class Mock final : public Sender {
 public:
  std::string File;
  base::Clock* clock = nullptr;  // the system clock when null

  base::Result<std::vector<Receipt>> Outbox(size_t n) override EXCLUDES(mu_);
  base::Result<Receipt> Send(std::stop_token stop, const Message& msg) override EXCLUDES(mu_);
  std::string Source() const override;

 private:
  base::Mutex mu_;  // one append or read of File at a time
};

}  // namespace tovanel::texting
