// The native control channel: the command interpreter with its per-session
// current node, value writes, and the push of every change to the other
// control clients.

#include "internal/wingsim/native_server.h"
#include "internal/wingsim/native_tree.h"

namespace tovanel::wingsim {

std::string ChildPath(const Tree& tree, const std::string& cur, const CtlToken& tok) {
  if (cur.empty()) return "";
  std::string node = cur;
  const auto* kids = tree.Children(cur);
  if (kids == nullptr) {
    // A child token on a leaf chooses among the leaf's siblings.
    node = ParentOf(cur);
    kids = tree.Children(node);
  }
  if (kids == nullptr) return "";
  for (size_t i = 0; i < kids->size(); ++i) {
    const std::string& name = (*kids)[i];
    bool match = tok.Op == 0xC0 ? name == tok.Str : ChildIndex(*kids, i) == tok.N;
    if (match) return Join(node, name);
  }
  return "";
}

void NativeServer::Control(NativeConn& c, const CtlToken& tok) {
  std::vector<uint8_t> reply;
  std::vector<Outgoing> out;
  {
    base::MutexLock lock(desk_.Mu());
    Exec(c.Session(), tok, &c, reply, out);
  }
  c.Send(reply);
  if (!out.empty() && Notify) Notify(out);
}

bool NativeServer::Exec(CtlSession& sess, const CtlToken& tok, const NativeConn* from, std::vector<uint8_t>& reply,
                        std::vector<Outgoing>& out) {
  const Tree& tree = desk_.Tree();
  switch (tok.Op) {
    case 0xD7:
      sess.Cur = tree.PathOf(tok.Hash);
      return false;
    case 0x40:
    case 0xC0:
      sess.Cur = ChildPath(tree, sess.Cur, tok);
      return false;
    case 0xDA:
      sess.Cur.assign(1, '/');  // not = "/": GCC 12 raises a false overlap warning on it when optimising
      return false;
    case 0xDB:
      if (!sess.Cur.empty() && sess.Cur != "/") sess.Cur = ParentOf(sess.Cur);
      return false;
    case 0xDC:
      if (!sess.Cur.empty()) AppendData(reply, tree, sess.Cur);
      reply.push_back(0xDE);
      return false;
    case 0xDD:
      if (!sess.Cur.empty()) AppendDefs(reply, tree, sess.Cur);
      reply.push_back(0xDE);
      return false;
    default:
      break;
  }
  if (!tok.IsValue()) return false;
  const std::string& path = sess.Cur;
  if (path.empty() || tree.Value(path) == nullptr) return false;
  auto v = TokenValue(tree, path, tok);
  if (!v) return false;
  origin_ = from;
  origin_path_ = path;
  std::vector<Outgoing> notes;
  base::Error err = desk_.Set(path, *v, notes);
  origin_ = nullptr;
  origin_path_.clear();
  if (err) {
    base::LoggerOr(settings_.Log).Debug("wingsim: native set refused", {{"path", path}, {"error", err.Message()}});
    return false;
  }
  out.insert(out.end(), std::make_move_iterator(notes.begin()), std::make_move_iterator(notes.end()));
  return true;
}

void NativeServer::LeafChanged(const Tree& tree, const std::string& path, std::vector<Outgoing>& /*out*/) {
  // The Desk tells of a change with its lock held.
  desk_.Mu().AssertHeld();
  base::MutexLock lock(mu_);
  if (conns_.empty()) return;
  const int64_t t = MonoNanos();
  std::vector<uint8_t> msg;
  for (const auto& c : conns_) {
    if (c.get() == origin_ && path == origin_path_) continue;
    if (!c->Live(t)) continue;
    if (msg.empty()) AppendHashValue(msg, tree, path);
    c->Send(msg);
  }
}

}  // namespace tovanel::wingsim
