#pragma once
// An answer writer that keeps the answer in memory: for tests, and for a
// relay that hands a request to a handler and the answer back to its peer.

#include <string>
#include <string_view>

#include "internal/httpd/httpd.h"

namespace tovanel::httpd {

class ResponseRecorder final : public ResponseWriter {
 public:
  Headers& Header() override { return header_; }
  void WriteHeader(int status) override;
  base::Error Write(std::string_view data) override;
  base::Error Flush() override;
  int Status() const override { return status_; }

  // The status; 200 when the handler wrote nothing at all.
  int Code() const { return status_ == 0 ? 200 : status_; }
  // The header fields as they were when the status was written (the live
  // ones while no status has been written).
  const Headers& Sent() const { return status_ == 0 ? header_ : sent_; }
  const std::string& Body() const { return body_; }
  int Flushes() const { return flushes_; }

 private:
  Headers header_;
  Headers sent_;
  int status_ = 0;
  std::string body_;
  int flushes_ = 0;
};

}  // namespace tovanel::httpd
