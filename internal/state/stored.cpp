// The cache's compact values and texts.

#include "internal/state/stored.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace tovanel::state {

// Converts values between the public variant, a non-owning look at one, and the compact form the
// cache keeps. Storing goes through refOf into a Scalar, whose texts and byte lists go through
// Text::make; reading goes back through Scalar::ref and then anyOf or Stored::copyTo. The kind is
// the variant's own index, so both directions switch on the same constants. A look owns nothing,
// so its source has to outlive it.
ValueRef refOf(const Any& v) {
  ValueRef r;
  r.kind = static_cast<uint8_t>(v.index());
  std::visit(
      [&r](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) {
          r.n.b = x;
        } else if constexpr (std::is_same_v<T, int32_t>) {
          r.n.i32 = x;
        } else if constexpr (std::is_same_v<T, int64_t>) {
          r.n.i64 = x;
        } else if constexpr (std::is_same_v<T, float>) {
          r.n.f = x;
        } else if constexpr (std::is_same_v<T, double>) {
          r.n.d = x;
        } else if constexpr (std::is_same_v<T, std::string>) {
          r.bytes = x;
        } else if constexpr (std::is_same_v<T, osc::Blob>) {
          r.bytes = std::string_view(reinterpret_cast<const char*>(x.data()), x.size());
        } else if constexpr (std::is_same_v<T, osc::Timetag>) {
          r.n.bits = x.bits;
        }
      },
      v);
  return r;
}

Any anyOf(const ValueRef& r) {
  switch (r.kind) {
    case kBool:
      return r.n.b;
    case kInt32:
      return r.n.i32;
    case kInt64:
      return r.n.i64;
    case kFloat:
      return r.n.f;
    case kDouble:
      return r.n.d;
    case kString:
      return std::string(r.bytes);
    case kBlob: {
      const auto* p = reinterpret_cast<const uint8_t*>(r.bytes.data());
      return osc::Blob(p, p + r.bytes.size());
    }
    case kImpulse:
      return osc::Impulse{};
    case kTimetag:
      return osc::Timetag{r.n.bits};
    default:
      // Nil and any kind not listed above come out as null.
      return nullptr;
  }
}

// ---- Text ----

Text::Word Text::make(std::string_view s) {
  if (s.empty()) return 0;
  if (s.size() <= kShort) {
    // The low byte is the tag: "abc" gives (3 << 1) | 1 = 7, seven bytes give 15. The text's bytes
    // then fill the word from its second byte on.
    Word w = (Word{s.size()} << 1) | 1;
    std::memcpy(reinterpret_cast<char*>(&w) + 1, s.data(), s.size());
    return w;
  }
  if (s.size() > UINT32_MAX) throw std::length_error("state: text too long");
  void* p = std::malloc(sizeof(Block) + s.size());
  if (p == nullptr) throw std::bad_alloc();
  // The count starts at 1 for the word returned. malloc's alignment leaves the pointer's low bit
  // clear, which is how retain, release and viewOf tell a block from a short text.
  auto* b = new (p) Block{.refs = 1, .size = static_cast<uint32_t>(s.size())};
  std::memcpy(b + 1, s.data(), s.size());
  return reinterpret_cast<Word>(b);
}

// Reached from release once the count is 0; free matches the malloc in make, and a Block has no
// destructor to run.
void Text::destroy(Word w) noexcept { std::free(reinterpret_cast<void*>(w)); }

// ---- Scalar ----

Scalar::Scalar(const ValueRef& r) : kind_(r.kind) {
  switch (r.kind) {
    case kBool:
      w_ = r.n.b ? 1 : 0;
      break;
    case kInt32:
      // Fills only the low four bytes; the rest stay zero from w_'s initializer, and ref reads the
      // same four back.
      std::memcpy(&w_, &r.n.i32, sizeof r.n.i32);
      break;
    case kFloat:
      std::memcpy(&w_, &r.n.f, sizeof r.n.f);
      break;
    case kInt64:
    case kDouble:
    case kTimetag:
      std::memcpy(&w_, &r.n.bits, sizeof w_);
      break;
    case kString:
    case kBlob:
      // This Scalar now holds the text's one count, which its destructor gives back because of the
      // kind.
      w_ = Text::make(r.bytes);
      break;
    default:
      break;
  }
}

ValueRef Scalar::ref() const noexcept {
  ValueRef r;
  r.kind = kind_;
  switch (kind_) {
    case kBool:
      r.n.b = w_ != 0;
      break;
    case kInt32:
      std::memcpy(&r.n.i32, &w_, sizeof r.n.i32);
      break;
    case kFloat:
      std::memcpy(&r.n.f, &w_, sizeof r.n.f);
      break;
    case kInt64:
    case kDouble:
    case kTimetag:
      std::memcpy(&r.n.bits, &w_, sizeof w_);
      break;
    case kString:
    case kBlob:
      // viewOf takes the word by reference: a short text's view points into this Scalar's own w_,
      // so a local copy of the word would leave it dangling.
      r.bytes = Text::viewOf(w_);
      break;
    default:
      break;
  }
  return r;
}

// ---- Stored ----

void Stored::copyTo(Value& out) const {
  const ValueRef r = value.ref();
  if (r.kind == kString) {
    // A text into the string out may already hold, without a new one.
    if (auto* s = std::get_if<std::string>(&out.Value)) {
      s->assign(r.bytes);
    } else {
      out.Value.emplace<std::string>(r.bytes);
    }
  } else {
    out.Value = anyOf(r);
  }
  display.copyTo(out.Display);
  out.Updated = updated;
  source.copyTo(out.Source);
  user.copyTo(out.User);
  out.reply = reply;
  out.Confirmed = confirmed;
}

}  // namespace tovanel::state
