// A band file made fit to leave this engine: no e-mail address or phone
// number of anybody in it, wherever people write them.

#include <re2/re2.h>

#include "internal/band/strips.h"
#include "internal/base/text.h"

namespace tovanel::band {

std::string ScrubContact(std::string_view text) {
  // An e-mail address, else a phone number, each with the blanks and the
  // one comma or semicolon before it, so "Kim, kim@x.org, +44 20 7946 0958"
  // leaves "Kim".
  static const re2::RE2 contact(
      "[ \\t]*[,;]?[ \\t]*(?:[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}|\\+?\\d[\\d ().-]{7,}\\d)");
  std::string out(text);
  re2::RE2::GlobalReplace(&out, contact, "");
  // A list that began with an address keeps no separator in front.
  const size_t first = out.find_first_not_of(" \t\r\n,;");
  if (first == std::string::npos) return {};
  return std::string(base::TrimSpace(std::string_view(out).substr(first)));
}

namespace {

void ScrubSource(Source& s) { s.Notes = ScrubContact(s.Notes); }

void ScrubSource(std::optional<Source>& s) {
  if (s) ScrubSource(*s);
}

}  // namespace

void ShareFile(File& f) {
  f.Contact = ScrubContact(f.Contact);
  std::vector<std::string> notes;
  for (const std::string& n : f.Notes) {
    std::string kept = ScrubContact(n);
    // A note that was only a number or an address says nothing any more.
    if (!kept.empty()) notes.push_back(std::move(kept));
  }
  f.Notes = std::move(notes);
  for (Musician& m : f.Musicians) {
    m.Notes = ScrubContact(m.Notes);
    for (Source& s : m.Sources) ScrubSource(s);
  }
  if (f.Playback) {
    for (Source& s : f.Playback->Sources) ScrubSource(s);
  }
  for (Equipment& e : f.Equipment) e.Notes = ScrubContact(e.Notes);
  if (f.Venue) {
    if (f.Venue->RoomMic) ScrubSource(f.Venue->RoomMic->Source);
    if (f.Venue->Talkback) ScrubSource(f.Venue->Talkback->Source);
    if (f.Venue->MDMic) ScrubSource(f.Venue->MDMic->Source);
  }
  if (f.FrontOfHouse) {
    FrontOfHouse& h = *f.FrontOfHouse;
    for (VenueFeed& feed : h.Feeds) feed.Notes = ScrubContact(feed.Notes);
    for (MainOut& out : h.Mains) out.Notes = ScrubContact(out.Notes);
    if (h.Needs) {
      for (VenueInput& in : h.Needs->Inputs) in.Notes = ScrubContact(in.Notes);
    }
    if (h.Contact) h.Contact = AdvanceContact{.Share = h.Contact->Share, .Name = h.Contact->Name};
  }
}

}  // namespace tovanel::band
