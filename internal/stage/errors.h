/*
 * Defines the refusals as inline const objects, which the planners return and callers compare by
 * identity. A plain const at namespace scope would give each source file its own object, so inline
 * has to stay on any that are added. Two that read alike are still different errors to base::Is.
 * The texts reach people through the web API, and tests spell some of them out, so a rewording has
 * to be carried over there.
 */
#pragma once
// The stage planners' fixed refusals. Each is one value made once; callers
// (the web API among them) recognise it with base::Is, never by its text,
// and people read the text as it stands.

#include "internal/base/error.h"

namespace tovanel::stage {

// The text promises that nothing was changed, so it can only be returned while that holds, before
// the first write. The same goes for the in-ear, monitor and mix refusals below.
inline const base::Error ErrAutoGainOff =
    base::NewError("auto gain is off: press Set gains for me first. Nothing was changed");
inline const base::Error ErrBandExists = base::NewError("a band with that name exists");
inline const base::Error ErrDiscoveryNeeds =
    base::NewError("discovery needs the state cache and the assistant (both on by default)");
inline const base::Error ErrWouldChangeInEar =
    base::NewError("that would change someone's in-ear mix, so nothing was changed");
// Free takes both conditions: a mix without a name that still gets a send doesn't count.
inline const base::Error ErrNoFreeMonitorMix = base::NewError(
    "no free monitor mix on the console: free one up (no name, nothing sent to it), or take one from someone who "
    "doesn't need it");
inline const base::Error ErrWouldChangeMonitor =
    base::NewError("that would change a player's monitor mix, so nothing was changed");
inline const base::Error ErrGroupsHaveBuses = base::NewError("the groups have their buses already: nothing to set up");
inline const base::Error ErrWouldChangeMix = base::NewError("that would change another mix, so nothing was changed");
inline const base::Error ErrNoLiveCard = base::NewError(
    "house music plays from SD card 2 of a WING-LIVE card, and this console doesn't have one");
inline const base::Error ErrNoHouseStrip =
    base::NewError("no free aux or channel for house music: free one up (no name, no source), or name one HOUSE");
inline const base::Error ErrNoMeters =
    base::NewError("measuring needs live meters, and none are arriving from the console");
inline const base::Error ErrMixInUse =
    base::NewError("that mix is in use: only a mix left over from another band can be freed here");
inline const base::Error ErrMixesNeed =
    base::NewError("mixes need the state cache and the assistant (both on by default)");
// Covers the band file as well as the console; ErrConsoleChanged, used for stale device previews,
// is a separate value.
inline const base::Error ErrStale =
    base::NewError("the console or band file changed since you looked: review the changes again");
inline const base::Error ErrStripsChanged = base::NewError("the strips changed since the preview: drag again");
// WithVenue looks for this one: it then finds or makes a place and runs the refused change again.
// A change that returns it must not have altered anything yet.
inline const base::Error ErrNoPlace =
    base::NewError("say which place this is first: what a socket goes to is kept with the place");
inline const base::Error ErrLinkExpired =
    base::NewError("this mix link has expired or been replaced: ask for a new one");
inline const base::Error ErrRebalanceNeeds =
    base::NewError("rebalance needs the state cache and the assistant (both on by default)");
inline const base::Error ErrRackLocked = base::NewError("the rack is locked: confirm to change the balance anyway");
inline const base::Error ErrNotRoom =
    base::NewError("that's not a room: it's a player's monitor mix, or not an output mix at all");
inline const base::Error ErrNoSpeechMics =
    base::NewError("no speech mics in the band on stage: choose the channels instead");
inline const base::Error ErrNoAssistant = base::NewError("console changes need the assistant (assistant.enabled)");
inline const base::Error ErrNoBandFile = base::NewError("no band file is set: choose one under Settings → Band");
inline const base::Error ErrChannelsChanged = base::NewError("the channels changed since the preview: check it again");
inline const base::Error ErrTreatmentChanged =
    base::NewError("the channel or the preset changed since the preview: check it again");
// The device routes answer this with 409 and the current plan when a posted token no longer
// matches.
inline const base::Error ErrConsoleChanged = base::NewError("the console changed since the preview: look again");
// Starts in lower case because the device routes put the reason and a colon in front of it, as in
// "Sunday" is running: a show is running.
inline const base::Error ErrShowRunning = base::NewError(
    "a show is running: Tovanel shows what isn't connected, and offers the cleanup once the show is over");
inline const base::Error ErrFloorplanInUse =
    base::NewError("this is the floorplan in use: choose another one to use first");
inline const base::Error ErrNoVSCCard = base::NewError("virtual soundcheck needs a WING-LIVE card in the console");
inline const base::Error ErrGoLiveNeeds =
    base::NewError("Go Live needs the state cache and the assistant (both on by default)");
inline const base::Error ErrGoLiveNoPlans =
    base::NewError("Go Live needs the service plan, kept next to the assistant's undo history (assistant.journal)");
inline const base::Error ErrOutputsNeed =
    base::NewError("outputs need the state cache and the assistant (both on by default)");

}  // namespace tovanel::stage
