// The native control channel: the command interpreter with its per-session
// current node, value writes, and the push of every change to the other
// control clients.

#include "internal/wingsim/sim.h"

namespace tovanel::wingsim {

bool ctlToken::isValue() const {
  switch (op) {
    case 0x00:
    case 0xD3:
    case 0xD4:
    case 0x80:
    case 0xD5:
    case 0xD6:
    case 0xD8:
    case 0xD9:
      return true;
    default:
      return false;
  }
}

std::string parentOf(const std::string& path) {
  auto i = path.rfind('/');
  if (i == std::string::npos || i == 0) return "/";
  return path.substr(0, i);
}

int childIndex(const std::vector<std::string>& children, size_t i) {
  if (i >= children.size()) return 0;
  if (!children[i].empty() && children[i][0] == '$') return 0;
  int n = 0;
  for (size_t k = 0; k <= i; ++k) {
    if (children[k].empty() || children[k][0] != '$') ++n;
  }
  return n;
}

void Sim::control(nativeConn& c, const ctlToken& tok) {
  std::vector<uint8_t> reply;
  std::vector<outgoing> out;
  {
    std::lock_guard lock(mu_);
    ctlExec(c.sess, tok, &c, reply, out);
  }
  c.send(reply);
  send(out);
}

std::string Sim::ctlChild(const std::string& cur, const ctlToken& tok) const {
  if (cur.empty()) return "";
  std::string node = cur;
  const auto* kids = children(cur);
  if (kids == nullptr) {
    // A child token on a leaf chooses among the leaf's siblings.
    node = parentOf(cur);
    kids = children(node);
  }
  if (kids == nullptr) return "";
  for (size_t i = 0; i < kids->size(); ++i) {
    const std::string& name = (*kids)[i];
    bool match = tok.op == 0xC0 ? name == tok.str : childIndex(*kids, i) == tok.n;
    if (match) return join(node, name);
  }
  return "";
}

bool Sim::ctlExec(ctlSession& sess, const ctlToken& tok, const nativeConn* from, std::vector<uint8_t>& reply,
                  std::vector<outgoing>& out) {
  switch (tok.op) {
    case 0xD7:
      sess.cur = pathFor(tok.hash);
      return false;
    case 0x40:
    case 0xC0:
      sess.cur = ctlChild(sess.cur, tok);
      return false;
    case 0xDA:
      sess.cur = "/";
      return false;
    case 0xDB:
      if (!sess.cur.empty() && sess.cur != "/") sess.cur = parentOf(sess.cur);
      return false;
    case 0xDC:
      if (!sess.cur.empty()) nativeData(reply, sess.cur);
      reply.push_back(0xDE);
      return false;
    case 0xDD:
      if (!sess.cur.empty()) nativeDefs(reply, sess.cur);
      reply.push_back(0xDE);
      return false;
    default:
      break;
  }
  if (!tok.isValue()) return false;
  const std::string& path = sess.cur;
  if (path.empty() || vals_.find(path) == vals_.end()) return false;
  auto v = nativeSetValue(path, tok);
  if (!v) return false;
  hub_.origin = from;
  hub_.originPath = path;
  base::Error err;
  auto notes = set(path, *v, err);
  hub_.origin = nullptr;
  hub_.originPath.clear();
  if (err) {
    logDebug("wingsim: native set refused", path, err.Message());
    return false;
  }
  out.insert(out.end(), std::make_move_iterator(notes.begin()), std::make_move_iterator(notes.end()));
  return true;
}

void Sim::nativeChanged(const std::string& path) {
  std::lock_guard lock(hub_.mu);
  if (hub_.conns.empty()) return;
  const int64_t t = monoNanos();
  std::vector<uint8_t> msg;
  for (const auto& c : hub_.conns) {
    if (c.get() == hub_.origin && path == hub_.originPath) continue;
    if (!c->live(t)) continue;
    if (msg.empty()) appendHashValue(msg, path);
    c->send(msg);
  }
}

}  // namespace tovanel::wingsim
