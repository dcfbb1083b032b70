/*
 * Maps a paired phone's role to the mark it needs and asks whether the route bears it; an unknown
 * role is refused.
 */
#include "internal/admin/phone.h"

#include "internal/admin/kit/answer.h"

namespace tovanel::admin {

bool PhoneMay(std::string_view role, std::string_view method, httpd::Marks marks) {
  if (method != "GET" && method != "POST") return false;
  // Settings and secret marks win over a role's own mark on the same route.
  if (!marks.Given() || marks.Any(mark::kSettings | mark::kSecret)) return false;
  httpd::Marks want;
  if (role == "readonly") want = mark::kReadonly;
  if (role == "operator") want = mark::kOperator;
  if (role == "band") want = mark::kBand;
  if (role == "volunteer") want = mark::kVolunteer;
  if (!want.Given()) return false;
  // A read-only phone reads, whatever the route's marks.
  if (role == "readonly" && method != "GET") return false;
  return marks.Any(want);
}

}  // namespace tovanel::admin
