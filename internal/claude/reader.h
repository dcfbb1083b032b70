#pragma once
// The AI run-sheet reader: a run sheet that arrives as a picture or a PDF
// (an order of service, a run of show, a cue sheet, a printed program)
// read into cue drafts through the AI service. It is an importer like the
// text importer, which it hands pasted text to.
//
//   auto reader = std::make_shared<claude::RundownReader>();
//   reader->Client = std::make_shared<claude::Client>(claude::Client{.Key = key, .Model = model});
//   const cues::Importer& r = cues::Pick(src, {reader.get()});
//
// Every failure reaches the person as one sentence (a cues::ReadError) that
// ends by offering the way out: pasting the rundown's text instead. The
// reader keeps no state; any number of reads may run at once.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/claude/client.h"
#include "internal/cues/rundown.h"

namespace tovanel::claude {

// Files the service is sent, by what their own bytes say.
inline constexpr size_t kMostPDFBytes = 8 << 20;
inline constexpr size_t kMostPictureBytes = 5 << 20;

struct RundownReader final : cues::Importer {
  std::shared_ptr<const claude::Client> Client;  // may be absent

  // Whether a client with a key is set.
  bool Ready() const override;
  std::string Name() const override { return "AI"; }
  // Pictures ("image/...") and "application/pdf", parameters and case aside.
  bool Reads(std::string_view kind) const override;
  base::Result<std::vector<cues::Draft>> Split(const base::Context& ctx, const cues::Source& src) const override;
};

// Any failure of the client in words for the person: an error that carries
// a cues::ReadError and wraps err.
base::Error Explain(const base::Error& err);

// Whether a message of the service speaks of a size limit.
bool tooBig(std::string_view message);

// What every request tells the service about its task; the tests read it.
std::string_view systemText();

}  // namespace tovanel::claude
