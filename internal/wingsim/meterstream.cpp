// The simulated meter stream: each native connection's recorded meter
// requests are answered with one UDP packet per request every 50 ms, filled
// from the simulated levels.

#include <cmath>

#include "internal/wingsim/sim.h"

namespace tovanel::wingsim {

namespace {

constexpr uint16_t kSilenceWord = 0x8000;

void putWord(std::vector<uint8_t>& out, uint16_t w) {
  out.push_back(static_cast<uint8_t>(w >> 8));
  out.push_back(static_cast<uint8_t>(w));
}

uint16_t scaled(double v) {
  return static_cast<uint16_t>(static_cast<int16_t>(roundHalfAway(v * 256)));
}

}  // namespace

uint16_t levelWord(double db) {
  if (std::isnan(db) || db <= kSilence) return kSilenceWord;
  return scaled(std::clamp(db, -127.99, 127.99));
}

// The engine's meter reader reads every word of a strip, the reductions
// included, as 256 per dB; the reduction goes out on that scale.
uint16_t reductionWord(double db) {
  if (std::isnan(db) || db <= 0) return 0;
  return scaled(std::min(db, 127.99));
}

void strip::appendWords(std::vector<uint8_t>& out, bool longForm) const {
  putWord(out, levelWord(inL));
  putWord(out, levelWord(inR));
  putWord(out, levelWord(outL));
  putWord(out, levelWord(outR));
  putWord(out, levelWord(gateKey));
  putWord(out, reductionWord(gateGR));
  if (longForm) putWord(out, 0);
  putWord(out, levelWord(dynKey));
  putWord(out, reductionWord(dynGR));
  if (longForm) {
    putWord(out, dynGR > 0 ? 1 : 0);
    putWord(out, 0);
  }
}

std::vector<uint8_t> frame::packet(uint32_t id, const std::vector<meterItem>& items) const {
  std::vector<uint8_t> out;
  out.reserve(4 + items.size() * 22);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(id >> shift));
  for (const auto& it : items) {
    const meterSection* sec = findSection(it.section);
    if (sec == nullptr) continue;
    const strip* s = nullptr;
    switch (it.section) {
      case 0xA0:
      case 0xAB:
        if (it.index < ch.size()) s = &ch[it.index];
        break;
      case 0xA1:
      case 0xAC:
        if (it.index < aux.size()) s = &aux[it.index];
        break;
      case 0xA3:
      case 0xAE:
        if (it.index < main.size()) s = &main[it.index];
        break;
      default:
        break;
    }
    if (s == nullptr || !s->known) {
      for (int i = 0; i < sec->words; ++i) putWord(out, kSilenceWord);
      continue;
    }
    s->appendWords(out, sec->words == 11);
  }
  return out;
}

void Sim::sendMeters(std::stop_token stop, nativeConn& c, const base::Endpoint& local, const base::Endpoint& remote) {
  auto sock = base::UdpSocket::Listen(local);
  if (!sock) {
    base::LoggerOr(Log).Warn("wingsim: meters", {{"error", sock.error()}});
    return;
  }
  base::Clock& clk = base::ClockOr(clock);
  base::MonoTime next = clk.Mono() + kMeterTick;
  std::vector<std::pair<uint32_t, report>> live;
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> packets;
  for (;;) {
    auto wait = next - clk.Mono();
    if (wait > base::Duration::zero()) {
      if (!clk.Sleep(stop, wait)) return;
    } else if (stop.stop_requested()) {
      return;
    }
    const base::MonoTime t = clk.Mono();
    next += kMeterTick;
    if (next <= t) next = t + kMeterTick;

    live.clear();
    {
      std::lock_guard lock(c.mu);
      std::erase_if(c.reports, [t](const auto& kv) { return kv.second.until < t; });
      for (const auto& [id, r] : c.reports) live.emplace_back(id, r);
    }
    if (live.empty()) continue;
    packets.clear();
    {
      std::lock_guard lock(mu_);
      const frame& f = meters(t);
      for (const auto& [id, r] : live) packets.emplace_back(r.port, f.packet(id, r.items));
    }
    for (const auto& [port, bytes] : packets) (void)sock->SendTo(bytes, remote.WithPort(port));
  }
}

}  // namespace tovanel::wingsim
