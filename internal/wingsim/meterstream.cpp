// The simulated meter stream: each native connection's recorded meter
// requests are answered with one UDP packet per request every 50 ms, filled
// from the simulated levels.

#include <cmath>
#include <condition_variable>
#include <mutex>

#include "internal/wingsim/native_server.h"

namespace tovanel::wingsim {

namespace {

constexpr uint16_t kSilenceWord = 0x8000;

void putWord(std::vector<uint8_t>& out, uint16_t w) {
  out.push_back(static_cast<uint8_t>(w >> 8));
  out.push_back(static_cast<uint8_t>(w));
}

uint16_t scaled(double v) {
  return static_cast<uint16_t>(static_cast<int16_t>(RoundHalfAway(v * 256)));
}

}  // namespace

uint16_t LevelWord(double db) {
  if (std::isnan(db) || db <= kSilence) return kSilenceWord;
  return scaled(std::clamp(db, -127.99, 127.99));
}

// The engine's meter reader reads every word of a strip, the reductions
// included, as 256 per dB; the reduction goes out on that scale.
uint16_t ReductionWord(double db) {
  if (std::isnan(db) || db <= 0) return 0;
  return scaled(std::min(db, 127.99));
}

void Strip::AppendWords(std::vector<uint8_t>& out, bool long_form) const {
  putWord(out, LevelWord(InL));
  putWord(out, LevelWord(InR));
  putWord(out, LevelWord(OutL));
  putWord(out, LevelWord(OutR));
  putWord(out, LevelWord(GateKey));
  putWord(out, ReductionWord(GateGR));
  if (long_form) putWord(out, 0);
  putWord(out, LevelWord(DynKey));
  putWord(out, ReductionWord(DynGR));
  if (long_form) {
    putWord(out, DynGR > 0 ? 1 : 0);
    putWord(out, 0);
  }
}

std::vector<uint8_t> Frame::Packet(uint32_t id, const std::vector<MeterItem>& items) const {
  std::vector<uint8_t> out;
  out.reserve(4 + items.size() * 22);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(id >> shift));
  for (const auto& it : items) {
    const MeterSection* sec = FindSection(it.Section);
    if (sec == nullptr) continue;
    const Strip* s = nullptr;
    switch (it.Section) {
      case 0xA0:
      case 0xAB:
        if (it.Index < Ch.size()) s = &Ch[it.Index];
        break;
      case 0xA1:
      case 0xAC:
        if (it.Index < Aux.size()) s = &Aux[it.Index];
        break;
      case 0xA3:
      case 0xAE:
        if (it.Index < Main.size()) s = &Main[it.Index];
        break;
      default:
        break;
    }
    if (s == nullptr || !s->Known) {
      for (int i = 0; i < sec->Words; ++i) putWord(out, kSilenceWord);
      continue;
    }
    s->AppendWords(out, sec->Words == 11);
  }
  return out;
}

Frame NativeServer::Meters(base::MonoTime t) {
  base::MutexLock lock(desk_.Mu());
  return signals_.At(desk_.Tree(), t);
}

void NativeServer::SendMeters(std::stop_token stop, NativeConn& c, const base::Endpoint& local,
                              const base::Endpoint& remote) {
  auto sock = base::UdpSocket::Listen(local);
  if (!sock) {
    base::LoggerOr(settings_.Log).Warn("wingsim: meters", {{"error", sock.error()}});
    return;
  }
  base::Clock& clk = base::ClockOr(settings_.Clock);
  base::MonoTime next = clk.Mono() + kMeterTick;
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> packets;
  // The wait is for the tick's own moment, not for a length of time reckoned
  // from an earlier reading: time that passes between the reading and the
  // wait (a busy machine, or a test's clock moved meanwhile) would put every
  // later tick late, or skip one.
  base::Mutex tickMu;
  base::CondVar tickCv;
  for (;;) {
    {
      base::MutexLock lock(tickMu);
      clk.WaitUntil(lock, tickCv, stop, next, [] { return false; });
    }
    if (stop.stop_requested()) return;
    const base::MonoTime t = clk.Mono();
    next += kMeterTick;
    if (next <= t) next = t + kMeterTick;

    const auto live = c.LiveReports(t);
    if (live.empty()) continue;
    packets.clear();
    {
      base::MutexLock lock(desk_.Mu());
      const Frame& f = signals_.At(desk_.Tree(), t);
      for (const auto& [id, r] : live) packets.emplace_back(r.Port, f.Packet(id, r.Items));
    }
    for (const auto& [port, bytes] : packets) (void)sock->SendTo(bytes, remote.WithPort(port));
  }
}

}  // namespace tovanel::wingsim
