# The web application in a real browser: headless Chromium drives the pages
# of tovanel-engine itself, started on the console simulator on loopback with
# a data folder of each test's own (tests/browser/run.sh, harness.js and one
# script per page). A page that needs a state no running engine reaches yet
# gets the engine's run with that state put in (tests/browser/server.cpp).
add_executable(webui_testserver ${CMAKE_CURRENT_SOURCE_DIR}/browser/server.cpp)
target_include_directories(webui_testserver PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
target_link_libraries(webui_testserver PRIVATE tovanel::app tovanel::admin tovanel::alerts tovanel::config tovanel::stage
  tovanel::sourcetypes tovanel_cmd)
# The browser install (npm packages and the scripts beside them) is made
# once, by the fixture every browser test requires, and only read by the
# tests; each test has its own engine, simulator, ports, data folder, browser
# profile and output folder, so they run side by side.
add_test(NAME webui_browser_install COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/browser/run.sh install
         ${CMAKE_CURRENT_BINARY_DIR}/browser)
set_tests_properties(webui_browser_install PROPERTIES LABELS e2e TIMEOUT 400 SKIP_RETURN_CODE 77
  FIXTURES_SETUP webui_browser)
# One browser test: the page script (default monitor.js) against the engine.
function(tovanel_browser_test name)
  set(script monitor.js)
  if(ARGN)
    list(GET ARGN 0 script)
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/browser/run.sh $<TARGET_FILE:tovanel-engine> $<TARGET_FILE:webui_testserver>
            ${CMAKE_CURRENT_BINARY_DIR}/browser ${script})
  set_tests_properties(${name} PROPERTIES LABELS "e2e;browser" TIMEOUT 600 SKIP_RETURN_CODE 77
    FIXTURES_REQUIRED webui_browser)
endfunction()
tovanel_browser_test(webui_browser)
# The features' own browser tests, listed beside their routes
# (tovanel_browser_tests in a room's CMakeLists.txt, internal/<feature>/web
# or internal/stage/<feature>/web).
get_property(feature_tests GLOBAL PROPERTY TOVANEL_FEATURE_BROWSER_TESTS)
while(feature_tests)
  list(POP_FRONT feature_tests test_name test_script)
  tovanel_browser_test(${test_name} ${test_script})
endwhile()
# The harness when the engine is gone mid-test (tests/browser/engineend.js):
# the failure says the engine ended by itself, when and how, with its last
# lines.
tovanel_browser_test(webui_browser_engineend engineend.js)
# The harness when the engine stalls mid-test (tests/browser/stepstall.js):
# a read it doesn't answer fails at its step, saying which, not at the whole
# test's give-up.
tovanel_browser_test(webui_browser_stepstall stepstall.js)
# The alpha banner on every page (tests/browser/alpha.js): an alpha build on
# a signed feed of the test's own goes back to the stable build, asking
# twice.
tovanel_browser_test(webui_browser_alpha alpha.js)
# The Updates page (tests/browser/updates.js): a signed feed of the test's
# own offers the next version with its notes; checked, automatic installs
# turned off, and Update now asked twice and handed to the Mac app.
tovanel_browser_test(webui_browser_updates updates.js)
# The Recent changes page (tests/browser/changes.js): a fader move's undo
# sentence, undone from the page.
tovanel_browser_test(webui_browser_changes changes.js)
# Changes the console took but didn't confirm (tests/browser/unconfirmed.js):
# with the console quiet from a change's first write to past its read-back,
# the console set-up's plan, a wedge given on Monitors and a level moved on
# a musician's phone (a level and MORE ME) each show as made, with the
# warning beside them and their Undo; the simulator holds the writes, the
# journal the entry, the band file the wedge and the phone her balance to
# reset, and the set-up is planned no more.
tovanel_browser_test(webui_browser_unconfirmed unconfirmed.js)
# Links and codes made in the night's last hour (tests/browser/nightend.js):
# the engine at 3:52 AM on the test clock; a volunteer's hand-off, the stage
# manager's Go link, the theater's stage manager link and a phone's code for
# tonight each run 12 hours on, their pages saying when they stop.
tovanel_browser_test(webui_browser_nightend nightend.js)
# A paired phone's home page (tests/browser/phonehome.js): a read-only and
# an operator's phone through the cloud mock, at 390 px; every link the page
# shows and every call it makes passes the phone's gate, and a download the
# gate refuses is not offered, and said in a sentence when opened anyway.
tovanel_browser_test(webui_browser_phonehome phonehome.js)
# The Console values page (tests/browser/consolevalues.js): Tovanel's copy
# of the console before its first full read with the console still, read
# again to its end, browsed under a path and searched by words against the
# simulator's own answers, a read asked for while one runs, and the copy
# switched off.
tovanel_browser_test(webui_browser_consolevalues consolevalues.js)
# A full disk (tests/browser/diskfull.js): the data folder on a small memory
# disk filled up; health says so, and a backup and an act's save are refused
# with what to do, then saved once there is room.
tovanel_browser_test(webui_browser_diskfull diskfull.js)
# The pages' words (tests/browser/words.js): minus infinity in one kit
# word, "Find the WING again" to the console step, the Sunday timeline only
# in the church's edition, the Go Live bar's point once due, and the
# church's Go Live never saying "Set list".
tovanel_browser_test(webui_browser_words words.js)
# Pages that led nowhere or said the wrong words (tests/browser/deadends.js
# and deadends2.js): Line check for a band off the console, notices said
# once, the Set list's and Locks' words, Updates on a copy updated by hand,
# Recent changes' redo, Monitor packs set up again after an Undo; the Run of
# Show after its first Go, the room tuner's refusal, the floorplan in feet
# and its lists and Read your setup's inputs in reach on a phone, Power's
# one circuit.
tovanel_browser_test(webui_browser_deadends deadends.js)
tovanel_browser_test(webui_browser_deadends2 deadends2.js)
# The Band page (tests/browser/band.js): the roster with its previews and
# undos, and the band source editor, with a band file of its own.
tovanel_browser_test(webui_browser_band band.js)
# The Settings page (tests/browser/settings.js): a band put in use, a
# change checked, saved and the engine restarted on it, a stale save refused.
tovanel_browser_test(webui_browser_settings settings.js)
# The Settings page's problems (tests/browser/settingsproblems.js): each
# problem of Check beside the setting it names, the rest and the count in
# the Check box; a save a restart couldn't serve on refused there; and after
# a restart on a file changed outside the page that couldn't serve, the
# engine back on the settings before and the page saying why.
tovanel_browser_test(webui_browser_settingsproblems settingsproblems.js)
# Settings → Privacy and What's new (tests/browser/privacy.js): nothing sent
# before yes, then the install report and a page's cleaned error reaching a
# fake telemetry service of the test's own; What's new shut by "Got it".
tovanel_browser_test(webui_browser_privacy privacy.js)
# The Settings page's saved setups (tests/browser/setups.js): the current
# setup saved, an edit saved as a second one a difference away, a band
# linked, switched to with a restart, and a setup deleted.
tovanel_browser_test(webui_browser_setups setups.js)
# Every page the navigation offers (tests/browser/pages.js), at 390 px and
# 1440 px: no sideways scroll and nothing for axe-core; the navigation on a
# phone and in one row on a desk, and every page of the web application's
# folder in it; and two browsers saving one player in turn, the second
# refused as stale.
tovanel_browser_test(webui_browser_pages pages.js)
set_tests_properties(webui_browser_pages PROPERTIES ENVIRONMENT TOVANEL_UI_DIR=${PROJECT_SOURCE_DIR}/internal/admin/ui)
# Every page under axe-core in the states a crew meets it in
# (tests/browser/axesweep.js), at 390 px and 1440 px: each page of every
# edition's navigation, a tick box beside its label, Home's logs longer
# than their boxes, a box the plan doesn't have, a mix link made, a source
# type changed and put back, the rack locked; and the pages a phone opens
# through the cloud mock (a show link, a mix link, a code's claim page,
# each role's own copy of the pages), each with its tab icon.
tovanel_browser_test(webui_browser_axesweep axesweep.js)
# The row lists on a phone and a desk (tests/browser/rows.js): every row's
# buttons on the Band, Line check, Outputs, Channel strips and Floorplans
# pages inside the screen and not cut off, and the line-up's import dialog
# inside the screen with a band file checked.
tovanel_browser_test(webui_browser_rows rows.js)
# The Stream Deck page (tests/browser/streamdeck.js): the listener chosen,
# the Companion file downloaded and read, and the guide opened.
tovanel_browser_test(webui_browser_streamdeck streamdeck.js)
# The strip drag's arithmetic (tests/browser/stripdrag.js): gaps, drops,
# the new order, keys and edge scrolling, as a table in the browser.
tovanel_browser_test(webui_browser_stripdrag stripdrag.js)
# A handoff link opened through the cloud relay (tests/browser/relay.js):
# the engine linked to `tovanel-engine cloudmock` on loopback, the phone at
# the mock's public address, Louder on the simulator's main fader; a mix
# link and a hand-off made then open through the relay at once, and the
# link the new hand-off took the place of goes at once.
tovanel_browser_test(webui_browser_relay relay.js)
# The mock cloud service's pages (tests/browser/cloudmock.js): the approval
# page, a floorplan shared as a page, /join with the code from the texts
# outbox and the engine's look-up, and a show link over the polling link
# with WebSocket upgrades turned away.
tovanel_browser_test(webui_browser_cloudmock cloudmock.js)
# A crew phone paired through the cloud mock (tests/browser/crewcloud.js):
# its claim page, the phone's own copy of the pages calling the engine's
# phone gate through the relay, a used code and Disconnect.
tovanel_browser_test(webui_browser_crewcloud crewcloud.js)
# A crew phone through an engine restart on the cloud mock
# (tests/browser/phoneaway.js): its cookie lasting the session, the phone
# waiting while the restarted engine is kept away, and back by itself with
# the same session.
tovanel_browser_test(webui_browser_phoneaway phoneaway.js)
# The Cloud page (tests/browser/cloud.js): the connection test against a
# stand-in for the cloud service on loopback.
tovanel_browser_test(webui_browser_cloud cloud.js)
# The Planning page (tests/browser/planning.js): a stock rig profile, a show
# made from it and opened in a window of its own with the planning strip,
# saved, compared with the live console, closed from the live console and
# opened again from the closed strip.
tovanel_browser_test(webui_browser_planning planning.js)
# Go Live rehearsed on a show being planned (tests/browser/rehearse.js): GO,
# Back and an Undo in the show's window and a GO sent to the show's
# listener step the show's own virtual console, while the live console,
# its run and its journal stay as they were.
tovanel_browser_test(webui_browser_rehearse rehearse.js)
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
# Every page of a crew phone's menu, one test per phone role
# (tests/browser/phonerole_*.js over phoneroles.js): a phone of the role
# paired through the cloud mock opens its pages on a 390 px screen, and no
# call of theirs is refused by the phone gate.
foreach(role readonly band volunteer operator)
  tovanel_browser_test(webui_browser_phonerole_${role} phonerole_${role}.js)
endforeach()
# Links and phones made before a cloud registration (tests/browser/cloudreg.js):
# a show link, a mix link and a crew phone made under the key still open at
# the cloud mock's address once the mixer registered, and the Phones page
# shows an address that answers.
tovanel_browser_test(webui_browser_cloudreg cloudreg.js)
# A show handed to a phone (tests/browser/handoffshow.js): a channel moved
# under the rack lock the hand-off turned on, Call the band reaching the
# band file's tech, the mixer away said at the top of the phone's page and
# gone once it is back, a switch that names the phone and the hand-off it
# would cut off, and the notices leaving with their link.
tovanel_browser_test(webui_browser_handoffshow handoffshow.js)
# A newcomer's first hour (tests/browser/firsthour.js): the example band of
# scripts/run.sh on the simulator, Home and its words, the guides from the
# navigation and back, an empty Channel strips page leading to Read your
# setup, which saves the band's people, a channel's card in view on the
# Stage page, and Settings in words.
tovanel_browser_test(webui_browser_firsthour firsthour.js)
set_tests_properties(webui_browser_firsthour PROPERTIES ENVIRONMENT TOVANEL_SOURCE_DIR=${PROJECT_SOURCE_DIR})
