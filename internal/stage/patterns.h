#pragma once
// The stage package's name patterns (RE2 syntax, as written): what people
// typed into strip, mix and file names, socket references and console
// paths. Each is compiled once, the first time Patterns() is asked, and is
// shared by every thread afterwards; one that did not compile would stop
// the program there.
//
//   const auto& p = stage::Patterns();
//   std::string group, first, last;
//   if (re2::RE2::FullMatch(port, p.SocketRefPattern, &group, &first, &last)) ...
//   if (re2::RE2::PartialMatch(name, p.TalkbackPattern)) ...   // a test anywhere

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <re2/re2.h>

namespace tovanel::stage {

// A socket reference split as SocketRefPattern splits it: "USB.1-2" is
// {"USB", "1", "2"}, "A.5" is {"A", "5", ""}; the parts point into the
// name. Matched by hand: a plan or view reads every source's socket a few
// times, and the pattern's captures cost more than the rest of a read.
struct SocketRefParts {
  std::string_view Group{};
  std::string_view First{};
  std::string_view Last{};
};
std::optional<SocketRefParts> MatchSocketRef(std::string_view name);

struct NamePatterns {
  // File names and identifiers.
  re2::RE2 SlugPattern{"[^a-z0-9]+"};
  re2::RE2 GearKindPattern{"^[a-z0-9][a-z0-9-]{0,39}$"};
  re2::RE2 VenueIDPattern{"^[a-z0-9][a-z0-9-]{0,80}$"};
  re2::RE2 SavedPlanIDPattern{"^[a-z0-9-]{1,40}$"};
  re2::RE2 QuotedNamePattern{"\"([^\"]+)\""};
  re2::RE2 HexEscapePattern{R"(\\[0-9A-Fa-f]{2})"};

  // Socket and port references.
  re2::RE2 SocketRefPattern{R"(^([A-Z$]+)\.(\d+)(?:-(\d+))?$)"};
  re2::RE2 PortRangePattern{R"(^([A-Z]+)\.(\d+)(?:-(\d+))?$)"};
  re2::RE2 OutSocketPattern{R"(^([A-Z]+)\.(\d+)$)"};
  re2::RE2 TunerInputPattern{R"(^(LCL|A|B|C|AUX)\.(\d+)$)"};
  re2::RE2 AESPlacePattern{R"(^([A-C])(\d+)$)"};

  // Console paths.
  re2::RE2 StripPathPattern{R"(^/(ch|aux|bus|main|mtx|dca)/(\d+)$)"};
  re2::RE2 StripPrefixPattern{R"(^/(ch|aux|bus|main|mtx|dca)/\d+)"};
  re2::RE2 ChannelPathPattern{R"(^/ch/\d+)"};
  re2::RE2 MixPathPattern{R"(^/(main/[1-4]|bus/([1-9]|1[0-6])|mtx/[1-8])$)"};
  re2::RE2 MixOnlyPattern{R"(^(/mtx/\d+/(name|dir/on)|/(ch|aux|bus|main)/\d+/send/MX\d+/(on|lvl))$)"};
  re2::RE2 MainPathPattern{R"(^/main/[1-4]$)"};

  // Console strip names.
  re2::RE2 DefaultStripPattern{R"((?i)^\s*(ch|chan|channel|in|input|aux|lcl|local)\s*0*\d+\s*$)"};
  re2::RE2 ChNumberPattern{R"((?i)^ch\s*0*(\d+)$)"};
  re2::RE2 MixNamePattern{R"((?i)^([^.\s]+)\.(IEM|WEDGE|PHONES|MIX)$)"};

  // Source classes for discovery, tried in this order.
  re2::RE2 TalkbackPattern{"(?i)talk ?back|(^|[^a-z])tb([^a-z]|$)"};
  re2::RE2 AmbientPattern{"(?i)room ?mic|ambient|crowd|audience|(^|[^a-z])amb([^a-z]|$)"};
  re2::RE2 ComputerPattern{
      "(?i)computer|laptop|propresenter|pro ?pres|video|livestream|stream|zoom|youtube|"
      "(^|[^a-z])(mac|pc|ipad|usb|bt|bluetooth|phone|pp|tv|dvd)([^a-z]|$)"};
  re2::RE2 PlaybackPattern{
      "(?i)track|click|playback|spotify|music|bgm|walk.?in|(^|[^a-z])(trk|pb|cue|cues|2tr|ipod|cd)([^a-z]|$)"};
  re2::RE2 SpeechPattern{
      "(?i)pastor|pulpit|lectern|podium|table|walk.?around|handheld|headset|lav|speech|announce|preach|sermon|"
      "reader|(^|[^a-z])(hh|hs|wl|wireless|rev|speaker)([^a-z]|$)"};
  re2::RE2 VocalPattern{"(?i)vox|voc|vocal|sing|choir|bgv|(^|[^a-z])lead([^a-z]|$)"};
  re2::RE2 InstrumentPattern{
      "(?i)kick|snare|tom|hat|overhead|cymbal|piano|pno|organ|synth|keys|key|rhodes|guitar|gtr|bass|violin|"
      "fiddle|cello|sax|trumpet|horn|flute|banjo|mandolin|"
      "(^|[^a-z])(oh|ride|crash|kit|kik|snr|drum|drums|perc|cajon|ac|eg|ag|di|b3)([^a-z]|$)"};

  // Other discovery patterns.
  re2::RE2 WirelessPattern{"(?i)walk.?around|handheld|wireless|(^|[^a-z])(wl|hh|lav|headset|hs)([^a-z]|$)"};
  re2::RE2 ChoirPattern{"(?i)choir|chorus|ensemble"};
  re2::RE2 OverheadPattern{"(?i)overhead|cymbal|hihat"};
  re2::RE2 WedgeWordPattern{"(?i)(^|[^a-z])(wedge|wedges|mon|mons|monitor|monitors|foldback)([^a-z]|$)"};

  // Instrument kinds for the EQ carve (the order of KindPatterns).
  re2::RE2 KindVocalPattern{R"((?i)vox|voc|sing|bgv|\bhh\b|handheld|lectern|\blav|headset|pastor|speech)"};
  re2::RE2 KindBassPattern{R"((?i)bass|\bbs\b)"};
  re2::RE2 KindGuitarPattern{R"((?i)gtr|guitar|\bac\b|acoustic)"};
  re2::RE2 KindKeysPattern{R"((?i)key|piano|organ|synth|\bpno\b)"};
  re2::RE2 KindDrumsPattern{R"((?i)kick|snare|kit|drum|tom|\boh\b|hat|overhead)"};
  re2::RE2 KindViolinPattern{"(?i)fiddle|violin"};
  re2::RE2 KindSaxPattern{"(?i)sax"};
  re2::RE2 KindTrumpetPattern{"(?i)tpt|trumpet"};

  // Channel kinds of monitor mixes and band roles.
  re2::RE2 TracksChanPattern{"(?i)track|trk|click|cue|playback|(^|[^a-z])(pb|bgm)([^a-z]|$)"};
  re2::RE2 VocalChanPattern{"(?i)vox|voc|vocal|sing|choir|bgv"};
  re2::RE2 DrumChanPattern{
      "(?i)kick|snare|tom|hat|(^|[^a-z])(oh|ride|crash|kit|kik|snr|drum|drums|perc|cajon)([^a-z]|$)"};
  re2::RE2 GuitarChanPattern{"(?i)gtr|guitar|acoustic|(^|[^a-z])(ac|eg)([^a-z]|$)"};
  re2::RE2 KeysChanPattern{"(?i)keys|key|piano|pno|synth|organ|b3|rhodes"};

  // Mix and output kinds (stage.guessMix).
  re2::RE2 IEMPattern{"(?i)(^|[^a-z])(iem|iems|in-?ears?|ears|ear|pack|bp)([^a-z]|$)"};
  re2::RE2 WedgePattern{"(?i)(^|[^a-z])(wedge|wedges|wdg|mon|mons|monitor|monitors|floor)([^a-z]|$)"};
  re2::RE2 PhonesPattern{"(?i)(^|[^a-z])(phones|headphones|hp|cans)([^a-z]|$)"};
  // The last group closes only on the left, as written.
  re2::RE2 RoomNamePattern{
      "(?i)cry ?room|nursery|lobby|foyer|narthex|hallway|fellowship|overflow|chapel|balcony|kitchen|office|"
      "class ?room|green ?room|(^|[^a-z])(gym|entry|patio|outside|choir|vestibule|parlor|library|youth|kids|"
      "chancel|loft|hall/)"};
  // Rooms of a club, theatre or festival site, beside the church's above.
  re2::RE2 EverydayRoomPattern{
      "(?i)merch|catering|backstage|green ?room|lobby|dressing ?room|(^|[^a-z])(bar|vip)([^a-z]|$)"};
  re2::RE2 StreamPattern{
      "(?i)livestream|lvstrm|broadcast|zoom|facebook|youtube|"
      "(^|[^a-z])(stream|rec|record|recording|live|video|web|camera|cam|lstream|ls)([^a-z]|$)"};
  re2::RE2 HousePattern{
      "(?i)(^|[^a-z])(house|pa|main|mains|fill|fills|front|sub|subs|foh|l/?r|speakers?|sanctuary|center|centre|"
      "cluster|left|right|delay)([^a-z]|$)"};

  // The mix and outputs pages' narrower set.
  re2::RE2 HouseOutPattern{
      "(?i)(^|[^a-z])(house|pa|main|fill|front|delay|sub|subs|foh|l/?r|speakers?|sanctuary)([^a-z]|$)"};
  re2::RE2 RecordOutPattern{
      "(?i)livestream|(^|[^a-z])(stream|rec|record|recording|broadcast|live|video|web|camera|cam)([^a-z]|$)"};
  re2::RE2 MusicOutPattern{"(?i)music|bgm|playback|walk.?in|pre.?service"};
  re2::RE2 MonitorOutPattern{
      "(?i)(^|[^a-z])(iem|iems|in-?ears?|wedge|wedges|mon|monitor|monitors|phones|headphones)([^a-z]|$)"};
  re2::RE2 ReverbPattern{"(?i)verb|(^|[^a-z])(rev|fx|efx|hall|plate|chamber|echo)([^a-z]|$)"};
  re2::RE2 DelayPattern{"(?i)delay|(^|[^a-z])(dly|dl|echo|slap)([^a-z]|$)"};

  // Buses of the people words and sound groups.
  re2::RE2 BusVocalsPattern{"(?i)vox|voc|bgv|sing|vocal"};
  re2::RE2 BusChoirPattern{"(?i)choir"};
  re2::RE2 BusDrumsPattern{"(?i)drum|kit|perc"};
  re2::RE2 BusBandPattern{"(?i)band|inst|music|worship"};
  re2::RE2 BusTracksPattern{"(?i)trk|track|playback|bgm|practice|stem|loop"};
  // No right-hand edge, as written ("room." closes on the left only).
  re2::RE2 BusFXPattern{R"((?i)(^|[^a-z])(fx|verb|rev|reverb|dly|delay|echo|hall|plate|room\.))"};
  re2::RE2 BusDelayPattern{"(?i)dly|delay|echo"};
  re2::RE2 TalkbackWordPattern{"(?i)(^|[^a-z])(tb|talk ?back|talk)([^a-z]|$)"};
  re2::RE2 ClickTalkbackPattern{"(?i)(^|[^a-z])(click|clk|cues?|guide|tb|talkback)([^a-z]|$)"};
  re2::RE2 MemberPattern{"(?i)vox|voc|bgv|sing|choir|worship|drum|kit|perc|band|inst"};
  re2::RE2 MusicGroupWordPattern{R"((?i)^\s*(music|band|worship|praise|mus)\b)"};
  re2::RE2 TalkingGroupWordPattern{R"((?i)^\s*(talk|talking|speech|spoken|speak|speaking|voice|voices|pastor|word)\b)"};

  // Front of house, go-live and rooms.
  re2::RE2 PhantomMicPattern{
      R"((?i)\b(c ?414|c ?451|c ?1000|c ?214|ksm ?(9|32|137|141|8)|sm ?(27|81|137)|beta ?(27|87a?|91a?|98\w*)|)"
      R"(km ?18[0-9]|e ?(614|914|904|965)|md ?421|at ?(40\d\d|20\d\d|4041|4050|4051)|akg ?c|nt ?[1-5]|tlm|u ?87|)"
      R"(pga ?(27|181)|mxl|d ?pa|dpa|countryman|condenser|overheads?|choir)\b)"};
  re2::RE2 ClickCuePattern{R"((?i)\b(click|cue|cues|metronome|guide)\b)"};
  re2::RE2 FOHFXPattern{"(?i)verb|rev|fx|delay|dly|echo|click|cue"};
  re2::RE2 GoRoomPattern{"(?i)choir|chancel|stage|monitor|wedge|foldback"};
  re2::RE2 RoomMusicPattern{
      "(?i)(^|[^a-z])(music|bgm|playback|tracks?|trk|walk.?in|pre.?service|spotify|ipad|laptop|pc)([^a-z]|$)"};
  re2::RE2 RoomMonitorPattern{"(?i)iem|ear|mon|wedge|wdg"};
  re2::RE2 MainRoomPattern{
      R"((?i)^\s*(the\s+)?(sanctuary|main|main\s+room|main\s+hall|worship\s+(center|centre|hall|room)|house|auditorium|nave)\s*$)"};

  // Speech mics on the PA, tried in this order after talkback.
  re2::RE2 LecternPattern{"(?i)gooseneck|lectern|podium|pulpit"};
  re2::RE2 LavPattern{R"((?i)\blav|lapel)"};
  re2::RE2 HeadsetPattern{"(?i)headset|head-worn|earset"};
  re2::RE2 HandheldPattern{"(?i)handheld|hand-held"};

  // The EQ carve's ordered list: the first pattern that matches a strip
  // name gives its kind (a key of CarveBands).
  struct KindPattern {
    const re2::RE2* Pattern;
    std::string_view Kind;
  };
  const std::vector<KindPattern> KindPatterns{
      {&KindVocalPattern, "vocal"},   {&KindBassPattern, "bass"},     {&KindGuitarPattern, "guitar"},
      {&KindKeysPattern, "keys"},     {&KindDrumsPattern, "drums"},   {&KindViolinPattern, "violin"},
      {&KindSaxPattern, "sax"},       {&KindTrumpetPattern, "trumpet"},
  };
  // Sound group to the pattern of a bus already named for it.
  const std::map<std::string, const re2::RE2*, std::less<>> GroupWordPatterns{
      {"music", &MusicGroupWordPattern},
      {"talking", &TalkingGroupWordPattern},
  };

  NamePatterns() = default;
  NamePatterns(const NamePatterns&) = delete;
  NamePatterns& operator=(const NamePatterns&) = delete;

  // Every pattern with its name, in declaration order.
  std::vector<std::pair<std::string_view, const re2::RE2*>> All() const;
};

// The patterns, compiled on first use. A pattern that does not compile is a
// defect of the build: the program stops with its name and RE2's reason.
const NamePatterns& Patterns();

}  // namespace tovanel::stage
