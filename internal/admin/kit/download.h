#pragma once
// A file as a download: a name people typed made one file name on every
// system, the header that names it, and a printed sheet sent under it.

#include <string>
#include <string_view>

#include "internal/httpd/httpd.h"

namespace tovanel::admin::kit {

// The name with / \ : * ? " < > | and control characters made "-", so it
// stays one file name on every system the download is saved on.
std::string SafeFileName(std::string_view name);
// A Content-Disposition of an attachment under that name: quoted when it is
// plain printable ASCII, else the UTF-8 extended form.
std::string AttachmentHeader(std::string_view name);
// A printed sheet as a download under that name: application/pdf, the
// name as AttachmentHeader gives it, no-store, status 200.
void WritePDF(httpd::ResponseWriter& w, std::string_view pdf, std::string_view name);

}  // namespace tovanel::admin::kit
