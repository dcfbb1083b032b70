/*
 * Turns OSC messages into packet bytes and back, and builds and prints them. Encoding takes two
 * passes: the first checks tags against arguments and adds up the exact size, the second writes
 * into zeroed memory without checking again, so the two must agree on the size of every tag.
 * Decoding moves a bounds-checked cursor over the packet, first the address, then the tags, then
 * one argument per tag. The order of the alternatives in Value matters here, since type names and
 * tags are chosen by its index.
 */
#include "internal/osc/osc.h"

#include <cxxabi.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "internal/base/text.h"

namespace tovanel::osc {

namespace {

// ---- big-endian fields ----

inline uint32_t Load32(const uint8_t* p) noexcept {
  uint32_t v;
  // Copied rather than read through a cast pointer, since a packet buffer may start at any
  // address.
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  return v;
}

inline uint64_t Load64(const uint8_t* p) noexcept {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// Returns the position after the field, so that writes can be chained.
inline uint8_t* Store32(uint8_t* p, uint32_t v) noexcept {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
  return p + 4;
}

inline uint8_t* Store64(uint8_t* p, uint64_t v) noexcept {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
  return p + 8;
}

// Bytes an OSC-string of n text bytes takes: the text, one NUL, padding to 4.
inline size_t StringSize(size_t n) noexcept { return (n + 4) & ~size_t{3}; }

// Bytes a blob of n bytes takes: the length, the bytes, padding to 4.
inline size_t BlobSize(size_t n) noexcept { return 4 + ((n + 3) & ~size_t{3}); }

// Writes an OSC-string into zeroed memory.
inline uint8_t* StoreString(uint8_t* p, std::string_view s) noexcept {
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  return p + StringSize(s.size());
}

// Goes through unsigned char so that a byte from 0x80 up doesn't become a negative number where
// char is signed.
std::string TagText(char tag) { return base::QuoteRune(static_cast<unsigned char>(tag)); }

base::Error Mismatch(char tag, const Value& v) {
  return base::Errorf("osc: type tag {} can't carry an argument of type {}", TagText(tag), TypeName(v));
}

base::Error BadAddress(std::string_view address) {
  return base::Errorf("osc: address {} must start with '/'", base::Quote(address));
}

// ---- decoding ----

// A read position in a packet. Every failure is one of the shared causes.
struct Cursor {
  const uint8_t* data;
  size_t size;
  // Never passes size: String checks the padded end, and Decode asks Has before it advances. It
  // also stays a multiple of 4, which lets String round offsets from the packet start.
  size_t pos = 0;

  // An OSC-string: the bytes before the first NUL; the padding is skipped
  // without looking at it.
  const base::Error* String(std::string_view& out) noexcept {
    // With nothing left the search is skipped, so an empty packet with a null pointer ends as a
    // missing NUL.
    const void* nul = pos < size ? std::memchr(data + pos, 0, size - pos) : nullptr;
    if (nul == nullptr) return &ErrMissingNUL;
    size_t end = static_cast<size_t>(static_cast<const uint8_t*>(nul) - data);
    // A NUL at offset 9 gives 12, and one at offset 8 also gives 12, as the NUL itself takes a
    // byte. A packet cut inside the padding is truncated even though its text is complete.
    size_t next = (end + 4) & ~size_t{3};
    if (next > size) return &ErrTruncated;
    out = std::string_view(reinterpret_cast<const char*>(data + pos), end - pos);
    pos = next;
    return nullptr;
  }

  // Subtracts instead of adding n to pos, so a large n can't wrap around; this relies on pos not
  // passing size.
  bool Has(size_t n) const noexcept { return size - pos >= n; }
};

base::Error ArgError(char tag, const base::Error& cause) {
  return base::Wrap(cause, fmt::format("osc: arg {}", TagText(tag)));
}

}  // namespace

std::string_view TypeName(const Value& v) noexcept {
  // Listed in the order of Value's alternatives. The assertion below catches a different count but
  // not a different order.
  static constexpr std::string_view names[] = {"nil",     "bool",   "int32", "int64",        "float32",
                                               "float64", "string", "blob",  "osc::Impulse", "osc::Timetag"};
  static_assert(std::size(names) == std::variant_size_v<Value>);
  return names[v.index()];
}

namespace detail {

std::string QuoteTag(std::string_view tags, size_t i) {
  // ASCII tags are quoted directly. For other bytes the character starting at i is decoded, so the
  // error shows it rather than its first byte.
  if (static_cast<unsigned char>(tags[i]) < 0x80) return TagText(tags[i]);
  return base::QuoteRune(base::DecodeRune(tags.substr(i)).r);
}

std::string UnsupportedName(const std::type_info& t) {
  struct Known {
    const std::type_info& type;
    const char* name;
  };
  // These get fixed names that don't depend on the ABI's spelling; types not listed are demangled
  // below.
  static const Known known[] = {
      {typeid(char), "char"},
      {typeid(signed char), "int8"},
      {typeid(unsigned char), "uint8"},
      {typeid(short), "int16"},
      {typeid(unsigned short), "uint16"},
      {typeid(unsigned int), "uint32"},
      {typeid(unsigned long), "uint64"},
      {typeid(unsigned long long), "uint64"},
      {typeid(long double), "long double"},
      {typeid(char8_t), "char8_t"},
      {typeid(char16_t), "char16_t"},
      {typeid(char32_t), "char32_t"},
      {typeid(wchar_t), "wchar_t"},
  };
  for (const auto& k : known) {
    if (k.type == t) return k.name;
  }
  int status = 0;
  // The demangler returns memory from malloc, so it is released with free, not delete. If
  // demangling fails, the raw type name is returned.
  std::unique_ptr<char, decltype(&std::free)> dem(abi::__cxa_demangle(t.name(), nullptr, nullptr, &status),
                                                  &std::free);
  if (status == 0 && dem) return dem.get();
  return t.name();
}

}  // namespace detail

// Values are moved out of args, so the caller's list is spent afterwards. Argument numbers in the
// errors count from 0.
base::Result<Message> NewFromArgs(std::string address, std::span<Arg> args) {
  Message m;
  m.Address = std::move(address);
  m.Tags.reserve(args.size());
  m.Args.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    Arg& a = args[i];
    if (a.unsupported_ != nullptr) {
      return std::unexpected(
          base::Errorf("osc: arg {}: unsupported type {}", i, detail::UnsupportedName(*a.unsupported_)));
    }
    char tag = 0;
    if (a.native_) {
      // Only the Int constructor sets native_, and it stores an int64_t, so this get can't throw.
      // 2147483647 still fits and gets tag i, while 2147483648 is refused rather than cut.
      int64_t n = std::get<int64_t>(a.value_);
      if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) {
        return std::unexpected(base::Errorf("osc: arg {}: {} overflows int32", i, n));
      }
      m.Tags.push_back('i');
      m.Args.emplace_back(static_cast<int32_t>(n));
      continue;
    }
    // The cases are the positions of the alternatives in Value; reordering the variant would give
    // values the wrong tags.
    switch (a.value_.index()) {
      case 0: tag = 'N'; break;
      case 1: tag = std::get<bool>(a.value_) ? 'T' : 'F'; break;
      case 2: tag = 'i'; break;
      case 3: tag = 'h'; break;
      case 4: tag = 'f'; break;
      // The value changes along with the tag, because encoding accepts only a float under 'f'.
      case 5: tag = 'f'; a.value_ = static_cast<float>(std::get<double>(a.value_)); break;
      case 6: tag = 's'; break;
      case 7: tag = 'b'; break;
      case 8: tag = 'I'; break;
      case 9: tag = 't'; break;
    }
    m.Tags.push_back(tag);
    m.Args.push_back(std::move(a.value_));
  }
  return m;
}

namespace {

// First pass: check every argument against its tag and add up the size,
// so the packet is allocated once and written without further checks.
base::Result<size_t> PacketSize(const std::string& Address, const std::string& Tags, const std::vector<Value>& Args) {
  if (Address.empty() || Address[0] != '/') return std::unexpected(BadAddress(Address));
  // The added 1 is the comma, which is written even without tags. For "/ch/1/fdr" with tag f this
  // is 12 + 4, and the float brings the packet to 20 bytes.
  size_t size = StringSize(Address.size()) + StringSize(Tags.size() + 1);
  size_t next = 0;
  for (size_t ti = 0; ti < Tags.size(); ++ti) {
    const char tag = Tags[ti];
    if (next >= Args.size()) {
      return std::unexpected(
          base::Errorf("osc: tags {} need more args than the {} given", base::Quote(Tags), Args.size()));
    }
    // Each tag takes one argument, also those that put no data in the packet, so tags and
    // arguments stay paired by position.
    const Value& v = Args[next++];
    switch (tag) {
      // The tag says it all, so nothing is added and the paired value isn't checked: a false under
      // 'T' is encoded as 'T'.
      case 'T':
      case 'F':
      case 'N':
      case 'I':
        break;
      case 'i':
      case 'c':
        if (!std::holds_alternative<int32_t>(v)) return std::unexpected(Mismatch(tag, v));
        size += 4;
        break;
      case 'f':
        if (!std::holds_alternative<float>(v)) return std::unexpected(Mismatch(tag, v));
        size += 4;
        break;
      case 'h':
        if (!std::holds_alternative<int64_t>(v)) return std::unexpected(Mismatch(tag, v));
        size += 8;
        break;
      case 'd':
        if (!std::holds_alternative<double>(v)) return std::unexpected(Mismatch(tag, v));
        size += 8;
        break;
      case 't':
        if (!std::holds_alternative<Timetag>(v)) return std::unexpected(Mismatch(tag, v));
        size += 8;
        break;
      case 's': {
        auto* s = std::get_if<std::string>(&v);
        if (s == nullptr) return std::unexpected(Mismatch(tag, v));
        size += StringSize(s->size());
        break;
      }
      case 'b': {
        auto* b = std::get_if<Blob>(&v);
        if (b == nullptr) return std::unexpected(Mismatch(tag, v));
        // The length travels as a signed 32-bit number, and Decode refuses a negative one.
        if (b->size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
          return std::unexpected(base::Errorf("osc: blob of {} bytes is too long", b->size()));
        }
        size += BlobSize(b->size());
        break;
      }
      default:
        return std::unexpected(base::Errorf("osc: unsupported type tag {}", detail::QuoteTag(Tags, ti)));
    }
  }
  // The loop has caught too few arguments; this catches those left without a tag.
  if (next != Args.size()) {
    return std::unexpected(base::Errorf("osc: {} args given for tags {}", Args.size(), base::Quote(Tags)));
  }
  return size;
}

// Second pass: write a packet PacketSize passed into zeroed memory, so
// padding costs nothing more.
void StorePacket(uint8_t* p, const std::string& Address, const std::string& Tags, const std::vector<Value>& Args) {
  // The get_if results below are dereferenced unchecked, so the same unchanged fields must have
  // passed PacketSize first.
  p = StoreString(p, Address);
  *p = ',';
  if (!Tags.empty()) std::memcpy(p + 1, Tags.data(), Tags.size());
  p += StringSize(Tags.size() + 1);
  const Value* arg = Args.data();
  for (char tag : Tags) {
    // Advances for tags without data too, as in the first pass.
    const Value& v = *arg++;
    switch (tag) {
      case 'i':
      case 'c':
        p = Store32(p, static_cast<uint32_t>(*std::get_if<int32_t>(&v)));
        break;
      case 'f':
        p = Store32(p, std::bit_cast<uint32_t>(*std::get_if<float>(&v)));
        break;
      case 'h':
        p = Store64(p, static_cast<uint64_t>(*std::get_if<int64_t>(&v)));
        break;
      case 'd':
        p = Store64(p, std::bit_cast<uint64_t>(*std::get_if<double>(&v)));
        break;
      case 't':
        p = Store64(p, std::get_if<Timetag>(&v)->bits);
        break;
      case 's':
        p = StoreString(p, *std::get_if<std::string>(&v));
        break;
      case 'b': {
        const Blob& b = *std::get_if<Blob>(&v);
        p = Store32(p, static_cast<uint32_t>(b.size()));
        if (!b.empty()) std::memcpy(p, b.data(), b.size());
        // Steps over the padding, which is already zero. A blob of 5 bytes takes 4 for the length
        // and 8 here.
        p += (b.size() + 3) & ~size_t{3};
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace

base::Result<std::vector<uint8_t>> Message::Encode() const {
  auto size = PacketSize(Address, Tags, Args);
  if (!size) return std::unexpected(size.error());
  // A vector made with a size is zero-filled, which supplies the NULs and padding StorePacket
  // doesn't write.
  std::vector<uint8_t> out(*size);
  StorePacket(out.data(), Address, Tags, Args);
  return out;
}

base::Error Message::EncodeTo(std::vector<uint8_t>& out) const {
  auto size = PacketSize(Address, Tags, Args);
  // Returns before out grows, so a failed message leaves the earlier packets as they were.
  if (!size) return size.error();
  // Kept as an offset, because the resize may move the buffer.
  const size_t at = out.size();
  out.resize(at + *size);  // the new bytes are zeroed, as the padding needs
  StorePacket(out.data() + at, Address, Tags, Args);
  return {};
}

base::Result<Message> Decode(std::string_view packet) {
  return Decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(packet.data()), packet.size()));
}

base::Result<Message> Decode(std::span<const uint8_t> packet) {
  static constexpr uint8_t bundle[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
  // Tested before the address, since a bundle would otherwise fail as an address without '/', and
  // callers couldn't tell it by ErrBundle.
  if (packet.size() >= 8 && std::memcmp(packet.data(), bundle, 8) == 0) return std::unexpected(ErrBundle);

  Cursor c{packet.data(), packet.size()};
  std::string_view address;
  if (const base::Error* e = c.String(address)) return std::unexpected(base::Wrap(*e, "osc: address"));
  if (address.empty() || address[0] != '/') return std::unexpected(BadAddress(address));

  Message m;
  m.Address.assign(address);
  // A packet that ends after its address is a valid message without tags or arguments.
  if (c.pos == c.size) return m;

  std::string_view tags;
  if (const base::Error* e = c.String(tags)) return std::unexpected(base::Wrap(*e, "osc: type tags"));
  if (tags.empty() || tags[0] != ',') {
    return std::unexpected(base::Errorf("osc: type tags {} must start with ','", base::Quote(tags)));
  }
  tags.remove_prefix(1);
  m.Tags.assign(tags);
  // Each tag is a byte of the packet, so the packet's length bounds this allocation.
  m.Args.reserve(tags.size());

  const uint8_t* d = c.data;
  for (size_t ti = 0; ti < tags.size(); ++ti) {
    const char tag = tags[ti];
    switch (tag) {
      case 'i':
      case 'c':
        if (!c.Has(4)) return std::unexpected(ArgError(tag, ErrTruncated));
        // A 'c' is held as int32_t like an 'i'; only the kept tag tells them apart, and Encode
        // writes it back.
        m.Args.emplace_back(std::in_place_type<int32_t>, static_cast<int32_t>(Load32(d + c.pos)));
        c.pos += 4;
        break;
      case 'f':
        if (!c.Has(4)) return std::unexpected(ArgError(tag, ErrTruncated));
        m.Args.emplace_back(std::in_place_type<float>, std::bit_cast<float>(Load32(d + c.pos)));
        c.pos += 4;
        break;
      case 'h':
        if (!c.Has(8)) return std::unexpected(ArgError(tag, ErrTruncated));
        m.Args.emplace_back(std::in_place_type<int64_t>, static_cast<int64_t>(Load64(d + c.pos)));
        c.pos += 8;
        break;
      case 'd':
        if (!c.Has(8)) return std::unexpected(ArgError(tag, ErrTruncated));
        m.Args.emplace_back(std::in_place_type<double>, std::bit_cast<double>(Load64(d + c.pos)));
        c.pos += 8;
        break;
      case 't':
        if (!c.Has(8)) return std::unexpected(ArgError(tag, ErrTruncated));
        m.Args.emplace_back(std::in_place_type<Timetag>, Timetag{Load64(d + c.pos)});
        c.pos += 8;
        break;
      case 's': {
        std::string_view s;
        if (const base::Error* e = c.String(s)) return std::unexpected(ArgError(tag, *e));
        // Copies the text, as s only points into the packet.
        m.Args.emplace_back(std::in_place_type<std::string>, s);
        break;
      }
      case 'b': {
        if (!c.Has(4)) return std::unexpected(ArgError(tag, ErrTruncated));
        auto n = static_cast<int32_t>(Load32(d + c.pos));
        c.pos += 4;
        // The sign is tested before the cast: length bytes FF FF FF FF read as -1, which would
        // turn into a huge size_t.
        if (n < 0 || !c.Has(static_cast<size_t>(n))) return std::unexpected(ArgError(tag, ErrTruncated));
        const uint8_t* start = d + c.pos;
        // A blob of 5 bytes starting at offset 24 ends at 29, and the next argument starts at 32.
        // If the packet stops before that, the blob is refused although its bytes are all there.
        size_t next = c.pos + ((static_cast<size_t>(n) + 3) & ~size_t{3});
        if (next > c.size) return std::unexpected(ArgError(tag, ErrTruncated));
        m.Args.emplace_back(std::in_place_type<Blob>, start, start + n);
        c.pos = next;
        break;
      }
      case 'T':
        // The value comes from the tag alone, so no bytes are needed and the cursor stays put.
        m.Args.emplace_back(std::in_place_type<bool>, true);
        break;
      case 'F':
        m.Args.emplace_back(std::in_place_type<bool>, false);
        break;
      case 'N':
        m.Args.emplace_back(std::in_place_type<std::nullptr_t>, nullptr);
        break;
      case 'I':
        m.Args.emplace_back(std::in_place_type<Impulse>);
        break;
      default:
        // The size of an unknown argument can't be told, so what follows it can't be found and the
        // whole message fails.
        return std::unexpected(base::Errorf("osc: unsupported type tag {}", detail::QuoteTag(tags, ti)));
    }
  }
  return m;
}

namespace {

// The text of a value; quoted selects the log form.
std::string Text(const Value& value, bool quoted) {
  std::string out;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // The branch is chosen at compile time for each alternative. A type added to Value without
        // a branch here would compile and print as nothing.
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out += "<nil>";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
          fmt::format_to(std::back_inserter(out), "{}", v);
        } else if constexpr (std::is_same_v<T, float>) {
          // Formatted at 32 bits, so 0.1f reads 0.1; taken as a double it would need
          // 0.10000000149011612.
          out += base::FormatFloat(v, 'g', 32);
        } else if constexpr (std::is_same_v<T, double>) {
          out += base::FormatFloat(v, 'g', 64);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += quoted ? base::Quote(v) : v;
        } else if constexpr (std::is_same_v<T, Blob>) {
          if (quoted) {
            fmt::format_to(std::back_inserter(out), "<blob {}>", v.size());
          } else {
            fmt::format_to(std::back_inserter(out), "[{}]", fmt::join(v, " "));
          }
        } else if constexpr (std::is_same_v<T, Impulse>) {
          out += "{}";
        } else if constexpr (std::is_same_v<T, Timetag>) {
          fmt::format_to(std::back_inserter(out), "{}", v.bits);
        }
      },
      value);
  return out;
}

}  // namespace

std::string ArgText(const Value& v) { return Text(v, true); }
std::string ValueText(const Value& v) { return Text(v, false); }

std::string Message::ArgsString() const {
  std::string out;
  for (size_t i = 0; i < Args.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += ArgText(Args[i]);
  }
  return out;
}

std::string Message::String() const {
  // Nothing is checked here, so a message whose tags and arguments don't match still prints, as an
  // error report may need.
  if (Tags.empty() && Args.empty()) return Address;
  std::string out = Address;
  out += " ,";
  out += Tags;
  std::string args = ArgsString();
  if (!args.empty()) {
    out.push_back(' ');
    out += args;
  }
  return out;
}

}  // namespace tovanel::osc
