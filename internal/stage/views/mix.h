#pragma once
// A person's own monitor mix: which console matrix is theirs, its level and
// mute, the sends in it and the channels they could add, with the path of
// every control a phone page may touch. Read only.
//
//   auto m = stage::views::PersonMix(svc, "nora");  // the band file's spelling in m->Musician
//   for (const auto& s : m->Sources) show(s.Label, s.Level, s.LvlPath);

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/record.h"
#include "internal/stage/views/view.h"

namespace tovanel::stage {
struct MixLink;
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::views {



struct Mix {
  std::string Musician{};
  std::string Name{};  // the band file's mix name, else the matrix's label
  std::string Path{};  // /mtx/<n>
  std::string Type{};  // iem, wedge, headphones or as written
  double Level = 0;    // the matrix fader in dB
  std::string LevelPath{};
  bool Muted = false;
  std::string MutePath{};
  std::vector<Send> Sources{};  // in the mix now: on and above -144 dB
  std::vector<Send> Others{};   // channels in use that could be added

  static constexpr auto Fields() {
    return base::Fields(base::Field("musician", &Mix::Musician, ""), base::Field("mix", &Mix::Name, ""),
                        base::Field("path", &Mix::Path, ""), base::Field("type", &Mix::Type, base::kOmitEmpty, ""),
                        base::Field("level_db", &Mix::Level, ""), base::Field("level_path", &Mix::LevelPath, ""),
                        base::Field("muted", &Mix::Muted, ""), base::Field("mute_path", &Mix::MutePath, ""),
                        base::Field("sources", &Mix::Sources, ""), base::Field("others", &Mix::Others, ""));
  }
};
void to_json(base::Json& j, const Mix& v);

// Who has a monitor mix of their own: the one answer the People page, mix
// links, band phones' pairing and their gate all give. A mix of one's own
// is a console matrix ("/mtx/<n>"), the mixes Monitor Packs sets up and a
// mix page moves; a sound tech has one when they hear "mix" on a matrix.
bool OwnMixPath(std::string_view path);
bool HasOwnMix(const band::Musician& m);
bool HasOwnMix(const band::Tech& t);

// One person's own mix: whose (as the band file names them), its name
// (the band file's, else "<name>'s mix") and its console path.
struct OwnMix {
  std::string Name{};
  std::string Mix{};
  std::string Path{};
};
// Everyone with a mix of their own: the musicians in the stage view's
// order, the sound tech last. None when the view can't be read.
std::vector<OwnMix> OwnMixes(const Service& svc);

// The person (a musician by name in any letter case, the last of equals;
// else the sound tech who hears a mix) and their matrix with its sends.
// Errors: "no musician named %q in the band file", "<name> doesn't have a
// monitor mix yet: set up the monitor mixes on Monitor Packs", Load's.
base::Result<views::Mix> PersonMix(const Service& svc, std::string_view name);

// The person's live mix link of the band file in use, else a new one; only
// for a person with a monitor mix (PersonMix's errors otherwise). The
// service has its people store.
std::pair<MixLink, base::Error> PersonLink(Service& svc, std::string_view name);

// Keeps the mobile number (in the texting kit's form) of someone in the
// band file in use, a musician or the sound tech by name in any letter
// case, under the band's name; "" forgets it, for anyone. A number for a
// name the band file doesn't hold is refused, naming its players ("no one
// named "Zed" plays in Duo: its players are Ana and Bass"), so no number
// is kept that no page shows. Load's and the people store's errors.
base::Error SetPersonPhone(Service& svc, std::string_view name, std::string_view number);

}  // namespace tovanel::stage::views
