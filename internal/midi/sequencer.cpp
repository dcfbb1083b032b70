#include "internal/midi/sequencer.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/base/stop.h"
#include "internal/midi/seqevent.h"

namespace tovanel::midi {

std::optional<Event> eventOf(const snd_seq_event_t& ev) {
  switch (ev.type) {
    case SND_SEQ_EVENT_NOTEON:
    case SND_SEQ_EVENT_NOTEOFF:
      return Event{.Kind = ev.type == SND_SEQ_EVENT_NOTEON ? Kind::kNoteOn : Kind::kNoteOff,
                   .Channel = ev.data.note.channel & 0x0F,
                   .Number = ev.data.note.note & 0x7F,
                   .Value = ev.data.note.velocity & 0x7F};
    case SND_SEQ_EVENT_CONTROLLER:
      return Event{.Kind = Kind::kControl,
                   .Channel = ev.data.control.channel & 0x0F,
                   .Number = static_cast<int>(ev.data.control.param & 0x7F),
                   .Value = ev.data.control.value & 0x7F};
    case SND_SEQ_EVENT_PGMCHANGE:
      return Event{
          .Kind = Kind::kProgram, .Channel = ev.data.control.channel & 0x0F, .Number = ev.data.control.value & 0x7F};
    default:
      return std::nullopt;
  }
}

namespace {

// ALSA answers with a negative errno, or one of its own codes from
// SND_ERROR_BEGIN on.
base::Error alsaError(std::string_view what, int rc) {
  if (-rc > 0 && -rc < SND_ERROR_BEGIN) return base::ErrnoError(what, -rc);
  return base::Errorf("{}: {}", what, snd_strerror(rc));
}

struct Closer {
  void operator()(snd_seq_t* s) const { snd_seq_close(s); }
};

// One opened sequencer and the ports it follows, for one Read.
class Session {
 public:
  Session(snd_seq_t* seq, const Sequencer& owner) : seq_(seq), owner_(owner), me_(snd_seq_client_id(seq)) {}

  base::Error Open() {
    if (int rc = snd_seq_set_client_name(seq_.get(), owner_.Name.c_str()); rc < 0) {
      return alsaError("naming the MIDI client", rc);
    }
    port_ = snd_seq_create_simple_port(seq_.get(), "MIDI in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port_ < 0) return alsaError("making the MIDI port", port_);
    // The sequencer's notices of ports that come and go, then the ports
    // there now: one that appears in between is both listed and announced,
    // and followed once.
    if (int rc = snd_seq_connect_from(seq_.get(), port_, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE); rc < 0) {
      return alsaError("following the sequencer's ports", rc);
    }
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq_.get(), client) >= 0) {
      const int id = snd_seq_client_info_get_client(client);
      snd_seq_port_info_set_client(port, id);
      snd_seq_port_info_set_port(port, -1);
      while (snd_seq_query_next_port(seq_.get(), port) >= 0) follow(id, snd_seq_port_info_get_port(port));
    }
    return {};
  }

  base::Error Serve(std::stop_token stop, const std::function<void(const Event&)>& each) {
    const int n = snd_seq_poll_descriptors_count(seq_.get(), POLLIN);
    std::vector<pollfd> fds(n > 0 ? static_cast<size_t>(n) : 0);
    if (fds.empty() || snd_seq_poll_descriptors(seq_.get(), fds.data(), fds.size(), POLLIN) <= 0) {
      return base::NewError("ALSA's sequencer has nothing to wait on");
    }
    for (;;) {
      for (;;) {
        snd_seq_event_t* ev = nullptr;
        const int rc = snd_seq_event_input(seq_.get(), &ev);
        if (rc == -EAGAIN) break;
        // The sequencer's buffer for this client ran over: what was lost is
        // gone, and what comes next is read as usual.
        if (rc == -ENOSPC) continue;
        if (rc < 0) return alsaError("reading ALSA's sequencer", rc);
        if (ev != nullptr) handle(*ev, each);
      }
      auto waited = base::PollWithStop(fds, stop);
      if (!waited) return waited.error();
      if (*waited == base::WaitStatus::kStopped) return {};
    }
  }

 private:
  using Address = std::pair<int, int>;

  void handle(const snd_seq_event_t& ev, const std::function<void(const Event&)>& each) {
    if (ev.source.client == SND_SEQ_CLIENT_SYSTEM) {
      const Address at{ev.data.addr.client, ev.data.addr.port};
      switch (ev.type) {
        case SND_SEQ_EVENT_PORT_START:
        case SND_SEQ_EVENT_PORT_CHANGE:
          follow(at.first, at.second);
          break;
        case SND_SEQ_EVENT_PORT_EXIT:
          drop([&](const Address& a) { return a == at; });
          break;
        case SND_SEQ_EVENT_CLIENT_EXIT:
          drop([&](const Address& a) { return a.first == at.first; });
          break;
        default:
          break;
      }
      return;
    }
    std::optional<Event> e = eventOf(ev);
    if (!e) return;
    auto it = followed_.find({ev.source.client, ev.source.port});
    e->Port = it != followed_.end() ? it->second : fmt::format("{}:{}", ev.source.client, ev.source.port);
    each(*e);
  }

  // Connects a port of another client to ours when others may read it.
  void follow(int client, int port) {
    if (client == me_ || client == SND_SEQ_CLIENT_SYSTEM || followed_.contains({client, port})) return;
    snd_seq_port_info_t* info = nullptr;
    snd_seq_client_info_t* cinfo = nullptr;
    snd_seq_port_info_alloca(&info);
    snd_seq_client_info_alloca(&cinfo);
    if (snd_seq_get_any_port_info(seq_.get(), client, port, info) < 0) return;
    const unsigned caps = snd_seq_port_info_get_capability(info);
    const unsigned readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
    if ((caps & readable) != readable || (caps & SND_SEQ_PORT_CAP_NO_EXPORT) != 0) return;
    // Already connected (by another program, or before a change): read all
    // the same.
    if (int rc = snd_seq_connect_from(seq_.get(), port_, client, port); rc < 0 && rc != -EBUSY) return;
    std::string name = snd_seq_get_any_client_info(seq_.get(), client, cinfo) >= 0 ? snd_seq_client_info_get_name(cinfo)
                                                                                   : std::to_string(client);
    name += ':';
    name += snd_seq_port_info_get_name(info);
    followed_[{client, port}] = name;
    if (owner_.Ports) owner_.Ports(name, true);
  }

  template <class Pred>
  void drop(Pred gone) {
    for (auto it = followed_.begin(); it != followed_.end();) {
      if (!gone(it->first)) {
        ++it;
        continue;
      }
      if (owner_.Ports) owner_.Ports(it->second, false);
      it = followed_.erase(it);
    }
  }

  std::unique_ptr<snd_seq_t, Closer> seq_;
  const Sequencer& owner_;
  const int me_;
  int port_ = -1;
  std::map<Address, std::string> followed_;
};

}  // namespace

base::Error Sequencer::Read(std::stop_token stop, const std::function<void(const Event&)>& each) {
  constexpr std::string_view kOpening = "opening ALSA's sequencer (/dev/snd/seq)";
  // ALSA's library writes a line of its own to stderr for a device it can't
  // open, at every try; asked first, a machine without a sequencer, or a
  // user the device isn't open to, is said once, by the reader.
  if (::access("/dev/snd/seq", R_OK) != 0) return base::ErrnoError(kOpening, errno);
  snd_seq_t* seq = nullptr;
  if (int rc = snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK); rc < 0) {
    return alsaError(kOpening, rc);
  }
  Session s(seq, *this);
  if (base::Error err = s.Open()) return err;
  return s.Serve(std::move(stop), each);
}

}  // namespace tovanel::midi
