/*
 * Reads a strip's colour from the console's values, and compares the channel the console has for a
 * band source with the one in the band file. StripColor settles on one raw number first and checks
 * it once at the end. Both ChannelOnConsole overloads get the console's channel from
 * ConsoleChannel and leave the verdict to ChannelAgainst.
 */
#include "internal/stage/channelcheck.h"

#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "internal/band/colors.h"
#include "internal/stage/plain.h"

namespace tovanel::stage {

StripColorOf StripColor(const assistant::Values& values, std::string_view path) {
  const std::string base(path);
  std::optional<double> color = values.Num(base + "/$col");
  // A $col of 0 counts as unset, but one of 19 does not: it stays chosen, skips col and fails the
  // range check below.
  if (!color || *color < 1) {
    color = values.Num(base + "/col");
    if (values.Num(base + "/clink") == 1.0) {
      const std::string group = values.Str(base + "/in/conn/grp");
      const std::optional<double> in = values.Num(base + "/in/conn/in");
      if (!group.empty() && group != "OFF" && in && *in >= 1) {
        const auto socket = values.Num(fmt::format("/io/in/{}/{}/col", group, static_cast<int64_t>(std::trunc(*in))));
        if (socket) color = socket;
      }
    }
  }
  // Fractions are refused, not rounded, and the range is settled before the cast to int.
  if (!color || *color != std::trunc(*color) || *color < 1 || *color > static_cast<double>(band::kConsoleColorCount)) {
    return {};
  }
  return {.Index = static_cast<int>(*color), .Lit = values.Num(base + "/led") == 1.0, .Valid = true};
}

namespace {

ChannelCheck ChannelAgainst(const assistant::Model& model, const band::Source& source, int console) {
  const int band = static_cast<int>(source.Channel);
  // Equal covers 0 and 0 too: neither side knows a channel, and no mismatch is reported.
  if (console == band) return {.Channel = band};
  if (console > 0 && band == 0) return {.Channel = console};
  if (console > 0) {
    return {.Channel = console,
            .Band = band,
            .Mismatch = fmt::format("The console has {} on channel {}; the band file says channel {}.", source.Name,
                                    console, band)};
  }
  // From here on the console gave no channel for the source but the band file names one, so a
  // named strip there belongs to something else.
  const assistant::Strip* strip = model.StripAt(fmt::format("/ch/{}", band));
  if (strip && !strip->Name.empty()) {
    return {.Channel = band,
            .Band = band,
            .Mismatch = fmt::format("The band file puts {} on channel {}, but on the console channel {} is {}. Check "
                                    "the patch, or read the console's setup again.",
                                    source.Name, band, band, strip->Name)};
  }
  return {.Channel = band};
}

}  // namespace

ChannelCheck ChannelOnConsole(const assistant::Model& model, const band::Source& source) {
  return ChannelAgainst(model, source, ConsoleChannel(model, source));
}

ChannelCheck ChannelOnConsole(const assistant::Model& model, const band::Source& source, const ConsoleNames& names) {
  return ChannelAgainst(model, source, ConsoleChannel(model, source, names));
}

}  // namespace tovanel::stage
