# The web application in a real browser: headless Chromium drives the pages
# of tovanel-engine itself, started on the console simulator on loopback with
# a data folder of each test's own (tests/browser/run.sh, harness.js and one
# script per page). A page that needs a state no running engine reaches yet
# gets the engine's run with that state put in (tests/browser/server.cpp).
add_executable(webui_testserver ${CMAKE_CURRENT_SOURCE_DIR}/browser/server.cpp)
target_include_directories(webui_testserver PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
target_link_libraries(webui_testserver PRIVATE tovanel::app tovanel::admin tovanel::config tovanel::stage
  tovanel::sourcetypes)
# One browser test: the page script (default monitor.js) against the engine.
# The tests share one browser install, so they run one at a time.
function(tovanel_browser_test name)
  add_test(NAME ${name}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/browser/run.sh $<TARGET_FILE:tovanel-engine> $<TARGET_FILE:webui_testserver>
            ${CMAKE_CURRENT_BINARY_DIR}/browser ${ARGN})
  set_tests_properties(${name} PROPERTIES LABELS e2e TIMEOUT 600 SKIP_RETURN_CODE 77
    RESOURCE_LOCK webui_browser_install)
endfunction()
tovanel_browser_test(webui_browser)
# The features' own browser tests, listed beside their routes
# (tovanel_browser_tests in internal/stage/<feature>/web/CMakeLists.txt).
get_property(feature_tests GLOBAL PROPERTY TOVANEL_FEATURE_BROWSER_TESTS)
while(feature_tests)
  list(POP_FRONT feature_tests test_name test_script)
  tovanel_browser_test(${test_name} ${test_script})
endwhile()
# The alpha banner on every page (tests/browser/alpha.js): an alpha build on
# a signed feed of the test's own goes back to the stable build, asking
# twice.
tovanel_browser_test(webui_browser_alpha alpha.js)
# The Updates page (tests/browser/updates.js): a signed feed of the test's
# own offers the next version with its notes; checked, automatic installs
# turned off, and Update now asked twice and handed to the Mac app.
tovanel_browser_test(webui_browser_updates updates.js)
# The floorplan editor (tests/browser/floorplan.js): photo, scale, boxes,
# console, players, gear, stage area, squaring, with a band file of its own.
tovanel_browser_test(webui_browser_floorplan floorplan.js)
# The floorplan page's Band cables card (tests/browser/bandcables.js): the
# band's own box brought and placed, the pull sheet, the notice dismissed.
tovanel_browser_test(webui_browser_bandcables bandcables.js)
# The room's cable sheet (tests/browser/cablesheet.js): gear, a wall and a
# drawn cable on the floorplan page, then the sheet printed and read.
tovanel_browser_test(webui_browser_cablesheet cablesheet.js)
# The Recent changes page (tests/browser/changes.js): a fader move's undo
# sentence, undone from the page.
tovanel_browser_test(webui_browser_changes changes.js)
# The socket picker (tests/browser/sockets.js) on the same server with a
# band file of its own.
tovanel_browser_test(webui_browser_sockets sockets.js)
# The stage-box routes (tests/browser/stageboxes.js) from a page of the
# engine, against the simulator's device reports.
tovanel_browser_test(webui_browser_stageboxes stageboxes.js)
# The Stage page (tests/browser/stage.js) with a band file on the simulator.
tovanel_browser_test(webui_browser_stage stage.js)
# The venue and people page (tests/browser/people.js): venues, mobile
# numbers and mix links, with a band file of its own.
tovanel_browser_test(webui_browser_people people.js)
# The Outputs page (tests/browser/outputs.js): the view, a re-patch through
# plan and apply, and a note kept with the place.
tovanel_browser_test(webui_browser_outputs outputs.js)
# The Rooms page (tests/browser/rooms.js): a room named and leveled, its
# level undone, the ceiling EQ previewed, the speech mics and a step of what
# it hears, the QR switch, a place named on the way and renamed, other
# rooms set up (the pastor, chosen channels on a spare bus out of a noted
# socket, a copy on a leftover matrix), a space added, renamed, given its
# areas and an output taken in and out, and deleted, a space added with its
# output, and an output's use.
tovanel_browser_test(webui_browser_rooms rooms.js)
# The Mixes page (tests/browser/mixes.js): a leftover mix previewed, freed
# and the free undone, and a free bus set up as a group.
tovanel_browser_test(webui_browser_mixes mixes.js)
# The band's routing card and the solo switch (tests/browser/routing.js): a
# template added, its guide opened and the bus taken out; a solo through
# the boost switched on and off from the Stage page's channel card.
tovanel_browser_test(webui_browser_routing routing.js)
# Plugging inputs in (tests/browser/assign.js): the assignment panel's
# preview, apply and undo, and the console re-patch written to the simulator.
tovanel_browser_test(webui_browser_assign assign.js)
# The Band page (tests/browser/band.js): the roster with its previews and
# undos, and the band source editor, with a band file of its own.
tovanel_browser_test(webui_browser_band band.js)
# The front-of-house page (tests/browser/frontofhouse.js): suggested mic
# splits saved into the band file and the venue sheet printed.
tovanel_browser_test(webui_browser_frontofhouse frontofhouse.js)
# The first connect (tests/browser/discover.js): the question with the
# backup taken by itself, what was read from the simulator, leaving a source
# out, reading again, putting it off, saving, Home's card, and Home's banner
# once the simulator is stopped.
tovanel_browser_test(webui_browser_discover discover.js)
# The Line check page (tests/browser/linecheck.js): marks, auto gain and its
# undo on the simulator, happy players, starting treatments and the show
# snapshot.
tovanel_browser_test(webui_browser_linecheck linecheck.js)
# The Channel Strips page and the patch bay's USB tape (tests/browser/strips.js):
# the strips in line-check order with their presets, reached from the
# navigation, and the MAC USB tape with house music from the Mac.
tovanel_browser_test(webui_browser_strips strips.js)
# The Monitor packs page (tests/browser/packs.js): the starting mixes
# planned, a stale token refused, the apply through the patched-outputs
# question as one journal entry on the simulator, and More me on a live mix.
tovanel_browser_test(webui_browser_packs packs.js)
# The Monitors page (tests/browser/monitors.js): a wedge given and undone,
# a link shared as a QR code and printed on a card, the Balance dialog on
# the Channel strips page, and More me from a phone's mix link.
tovanel_browser_test(webui_browser_monitors monitors.js)
# The band chooser (tests/browser/bands.js): a draft from the console, the
# band builder's preview, build and replace, and a saved act put on stage.
tovanel_browser_test(webui_browser_bands bands.js)
tovanel_browser_test(webui_browser_hookup hookup.js)
# The Stage page's source editor (tests/browser/sourceedit.js): an edit with
# the console following, its undo, and a source's own colour.
tovanel_browser_test(webui_browser_sourceedit sourceedit.js)
tovanel_browser_test(webui_browser_console console.js)
# The stage page's source edits (tests/browser/sourcelist.js): an input
# taken out and put back, a playback channel, the venue mics.
tovanel_browser_test(webui_browser_sourcelist sourcelist.js)
tovanel_browser_test(webui_browser_sourcetypes sourcetypes.js)
# The Settings page (tests/browser/settings.js): a band put in use, a
# change checked, saved and the engine restarted on it, a stale save refused.
tovanel_browser_test(webui_browser_settings settings.js)
# Settings → Privacy and What's new (tests/browser/privacy.js): nothing sent
# before yes, then the install report and a page's cleaned error reaching a
# fake telemetry service of the test's own; What's new shut by "Got it".
tovanel_browser_test(webui_browser_privacy privacy.js)
# The Settings page's saved setups (tests/browser/setups.js): the current
# setup saved, an edit saved as a second one a difference away, a band
# linked, switched to with a restart, and a setup deleted.
tovanel_browser_test(webui_browser_setups setups.js)
# The set-up checklist (tests/browser/setup.js): a typed name refused, a
# second simulator's address tested on port 2222, a backup, the drummer
# dragged and kept after a reload, a stage too small refused.
tovanel_browser_test(webui_browser_setup setup.js)
# Every page the navigation offers (tests/browser/pages.js), at 390 px and
# 1440 px: no sideways scroll and nothing for axe-core; and two browsers
# saving one player in turn, the second refused as stale.
tovanel_browser_test(webui_browser_pages pages.js)
# The console backups page (tests/browser/backups.js): save a backup, move a
# fader, compare, put the setting back, undo, delete, on a 390 px phone too.
tovanel_browser_test(webui_browser_backups backups.js)
# The strip drag's arithmetic (tests/browser/stripdrag.js): gaps, drops,
# the new order, keys and edge scrolling, as a table in the browser.
tovanel_browser_test(webui_browser_stripdrag stripdrag.js)
# The Locks page and the signal chain page (tests/browser/chain.js): lock a
# channel and see it on its chain, follow another, pull its fader down
# through the question about the main, undo, unlock.
tovanel_browser_test(webui_browser_chain chain.js)
# The Virtual WINGs page (tests/browser/virtual.js): a blank WING Rack made,
# renamed, duplicated and the copy deleted, the engine switched to it with
# the banner on the Monitor page, and back.
tovanel_browser_test(webui_browser_virtual virtual.js)
# The handoff phone page (tests/browser/handoff.js) on a phone's screen: a
# show link's cards, Louder and Undo on the simulator's main fader, a room
# page's PIN, an ended link, and the Mute all mics cover on a driven clock.
tovanel_browser_test(webui_browser_handoff handoff.js)
# A volunteer's mix link (tests/browser/mixlink.js) on a phone's screen: the
# group buses set up, the link made, its groups with chips and live meters,
# More on the talking moving its bus, and the music's inside folded out.
tovanel_browser_test(webui_browser_mixlink mixlink.js)
# A musician's own mix page (tests/browser/ownmix.js) on a phone's screen:
# the link made on the People page, + on a channel and Undo read back from
# the console, "Talk to sound" on the main page, an old link ended.
tovanel_browser_test(webui_browser_ownmix ownmix.js)
# A handoff link opened through the cloud relay (tests/browser/relay.js):
# the engine linked to `tovanel-engine cloudmock` on loopback, the phone at
# the mock's public address, Louder on the simulator's main fader.
tovanel_browser_test(webui_browser_relay relay.js)
# The mock cloud service's pages (tests/browser/cloudmock.js): the approval
# page, a floorplan shared as a page, /join with the code from the texts
# outbox and the engine's look-up, and a show link over the polling link
# with WebSocket upgrades turned away.
tovanel_browser_test(webui_browser_cloudmock cloudmock.js)
# Sharing the band by code (tests/browser/bandshare.js): the Band page's
# share card against `tovanel-engine cloudmock` on loopback, the code shown,
# fetched by a venue without contacts and with its strips, then taken back.
tovanel_browser_test(webui_browser_bandshare bandshare.js)
# Plan shares (tests/browser/planshares.js) against the mock cloud service:
# the stage plot shared from the Stage page, its QR code, a new end date and
# the share revoked; a floorplan another organisation shares opened
# read-only, its what-changed note once, and its copy among the saved
# versions.
tovanel_browser_test(webui_browser_planshares planshares.js)
# The Cloud page (tests/browser/cloud.js): the connection test against a
# stand-in for the cloud service on loopback.
tovanel_browser_test(webui_browser_cloud cloud.js)
# The Planning page (tests/browser/planning.js): a stock rig profile, a show
# made from it and opened in a window of its own with the planning strip,
# saved, compared with the live console, closed from the live console and
# opened again from the closed strip.
tovanel_browser_test(webui_browser_planning planning.js)
# The Phones page and the cheat sheet (tests/browser/phones.js): a show
# handed off, tapped on a phone's screen, taken back and undone.
tovanel_browser_test(webui_browser_phones phones.js)
# Crew phones on the Phones page (tests/browser/crewphones.js): a code made
# and shown as a QR code, claimed through the phone gate (the test server's
# stand-in for the relay), the phone's own view in a second browser with its
# bar and name, then disconnected.
tovanel_browser_test(webui_browser_crewphones crewphones.js)
# How phones reach the engine (tests/browser/phonesreach.js), in a network
# namespace of the test's own with a private address: the reach box on the
# Phones page and in the cloud settings, the prompt that starts the
# phone-only listener, and a phone opening its link there.
tovanel_browser_test(webui_browser_phonesreach phonesreach.js)
# The people who serve on the main page (tests/browser/contacts.js): a
# person's number and photo added, their phone code made for now through
# the cloud mock's relay, shown as a QR code and texted to the outbox.
tovanel_browser_test(webui_browser_contacts contacts.js)
# A stage box unplugged and plugged back in (tests/browser/unplug.js): the
# attention strip, the toast, the clean-up, the plan question with keep and
# undo, and the routing put back, on the simulator's boxes.
tovanel_browser_test(webui_browser_unplug unplug.js)
# The cue dialogs from the main page (tests/browser/cues.js): a cue with a
# mute and a level checked and saved, found in the library drawer, a song
# made, and a pasted rundown read into drafts.
tovanel_browser_test(webui_browser_cues cues.js)
# The rig's own address and registering this mixer (tests/browser/rigphone.js):
# a code claimed on the tunnel site's loopback listener by a phone's screen,
# its own copy of the pages with its bar, disconnected from the Phones page;
# then the Cloud section's registration with `tovanel-engine cloudmock`, the
# code approved on the mock's page.
tovanel_browser_test(webui_browser_rigphone rigphone.js)
# Two engines on simulators of their own and `tovanel-engine cloudmock`, all
# on loopback (tests/browser/twoengines.js): both links polling while the
# mock turns WebSockets away, a show link tapped through it, both back over
# WebSockets once the mock lets them through; each engine registered through
# its routes with the code approved on the mock's page; a floorplan shared
# by the first, accepted for the second on the mock's page and received with
# its next version; a number made at /join found by the second.
tovanel_browser_test(webui_browser_twoengines twoengines.js)
# The pages' kit (tests/browser/kit.js): the question dialog named by its
# title, the focus kept inside it, Escape as no with the focus given back,
# yes and Cancel; no global on the page.
tovanel_browser_test(webui_browser_kit kit.js)
