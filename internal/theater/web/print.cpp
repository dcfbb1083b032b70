// The cue sheet as a PDF download: the show as it stands once undos made
// elsewhere are followed, its cast from the band file in use, titled with
// the band's name.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/download.h"
#include "internal/admin/kit/request.h"
#include "internal/band/printer.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/httpd/httpd.h"
#include "internal/theater/web/internal.h"

namespace tovanel::theater::web {

void Print(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string paper;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "paper", paper); })) return;
  if (base::Error bad = band::PaperError(paper)) return admin::kit::Fail(w, bad);
  auto printed = c.Theater->Print(paper);
  if (!printed) {
    if (base::As<theater::PrintErr>(printed.error())) {
      return admin::kit::WriteJSONStatus(w, 500, base::Json{{"error", printed.error().Message()}});
    }
    return Fail(w, printed.error());
  }
  base::LoggerOr(c.Theater->Logger())
      .Info("admin: theater cue sheet printed",
            {{"show", printed->Title}, {"scenes", printed->Scenes}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WritePDF(w, printed->PDF, admin::kit::SafeFileName(printed->Title) + " cue sheet.pdf");
}

}  // namespace tovanel::theater::web
