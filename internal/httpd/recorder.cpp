/*
 * Records an answer in memory: the first status wins and freezes a copy of the header, and Write
 * or Flush without one implies 200.
 */
#include "internal/httpd/recorder.h"

namespace tovanel::httpd {

void ResponseRecorder::WriteHeader(int status) {
  if (status_ != 0) return;
  status_ = status;
  sent_ = header_;
}

base::Error ResponseRecorder::Write(std::string_view data) {
  if (status_ == 0) WriteHeader(200);
  body_.append(data);
  return {};
}

base::Error ResponseRecorder::Flush() {
  if (status_ == 0) WriteHeader(200);
  ++flushes_;
  return {};
}

}  // namespace tovanel::httpd
