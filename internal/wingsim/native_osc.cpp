// Native requests carried over OSC: a message whose only argument is a blob
// of control tokens runs them at the message's node, on a session of its
// own, and is answered over OSC.

#include "internal/wingsim/native_server.h"

namespace tovanel::wingsim {

namespace {

Outgoing answer(std::string text, const base::Endpoint& to) {
  return Outgoing{osc::Message{"/*", "s", {std::move(text)}}, to};
}

}  // namespace

std::vector<Outgoing> NativeServer::Blob(const osc::Message& msg, const base::Endpoint& reply) {
  static const osc::Blob kEmpty;
  const osc::Blob* arg = msg.Args.empty() ? nullptr : std::get_if<osc::Blob>(&msg.Args[0]);
  const osc::Blob& blob = arg != nullptr ? *arg : kEmpty;
  std::string path = msg.Address;
  if (path.size() > 1 && path.back() == '/') path.pop_back();

  std::vector<Outgoing> out;
  // The whole blob is decoded before anything runs: a cut token changes nothing.
  std::vector<CtlToken> tokens;
  size_t at = 0;
  auto next = [&]() -> base::Result<uint8_t> {
    if (at >= blob.size()) return std::unexpected(ErrIncompleteToken);
    return blob[at++];
  };
  while (at < blob.size()) {
    auto t = ReadCtlToken(next);
    if (!t) {
      out.push_back(answer("INCOMPLETE DATA", reply));
      return out;
    }
    tokens.push_back(std::move(*t));
  }

  base::MutexLock lock(desk_.Mu());
  const Tree& tree = desk_.Tree();
  if (tree.Children(path) == nullptr && tree.Value(path) == nullptr) {
    out.push_back(answer("NODE NOT FOUND", reply));
    return out;
  }
  CtlSession sess{path};
  std::vector<uint8_t> data;
  std::vector<Outgoing> notes;
  int writes = 0;
  auto stop = [&](const char* text) {
    out.push_back(answer(text, reply));
    out.insert(out.end(), std::make_move_iterator(notes.begin()), std::make_move_iterator(notes.end()));
    return out;
  };
  for (const auto& tok : tokens) {
    if (tok.IsValue() && !sess.Cur.empty() && tree.Value(sess.Cur) == nullptr) return stop("NODE IS NOT PAR");
    if (Exec(sess, tok, nullptr, data, notes)) {
      ++writes;
      continue;
    }
    if (tok.IsValue()) return stop("VALUE ERROR");
  }
  if (!data.empty()) {
    out.push_back(Outgoing{osc::Message{msg.Address, "b", {osc::Blob(std::move(data))}}, reply});
  } else if (writes > 0) {
    out.push_back(answer("OK", reply));
  }
  out.insert(out.end(), std::make_move_iterator(notes.begin()), std::make_move_iterator(notes.end()));
  return out;
}

}  // namespace tovanel::wingsim
