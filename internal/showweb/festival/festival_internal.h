#pragma once
// What the festival's handler files share: the handlers the route table
// names, and the pieces more than one of them builds answers from.

#include "internal/base/json.h"
#include "internal/changeover/announce.h"
#include "internal/changeover/lineup.h"
#include "internal/httpd/httpd.h"
#include "internal/showweb/festival/festival.h"

namespace tovanel::showweb::festival {

// The mics state as an answer's `state`: every field empty or zero when it
// can't be built.
base::Json StateJSON(const Festival& f);
// A ducked level or the announcement mic's earlier level is remembered.
bool Announcing(const changeover::Mics& m);
// What a handoff link's announcement may change: the announcement mic's
// and the music's faders and mutes, and a remembered ducked strip's fader;
// the first other path is refused by name.
base::Error HandoffMayChange(const changeover::Mics& mics, const changeover::Changes& changes);

void MicsView(const Festival& f, httpd::ResponseWriter& w, httpd::Request& r);
void MicsSave(const Festival& f, httpd::ResponseWriter& w, httpd::Request& r);
void TalkbackSetup(const Festival& f, httpd::ResponseWriter& w, httpd::Request& r);
void Talk(const Festival& f, httpd::ResponseWriter& w, httpd::Request& r);
void AnnounceRoute(const Festival& f, httpd::ResponseWriter& w, httpd::Request& r);
void HandoffView(const Festival& f, httpd::ResponseWriter& w, httpd::Request& r);
void HandoffMake(const Festival& f, httpd::ResponseWriter& w, httpd::Request& r);

}  // namespace tovanel::showweb::festival
