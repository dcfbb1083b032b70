#pragma once
// Text and number formats that people and peers see. They follow one set of
// rules everywhere (the rules the system's texts were written against), so
// every package formats through these functions, never through iostreams.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace tovanel::base {

using Duration = std::chrono::nanoseconds;

// ---- Quoting ----

// The text in double quotes with backslash escapes: \a \b \f \n \r \t \v,
// \" and \\, \xNN for bytes that are not valid UTF-8 and for other control
// bytes, \uNNNN / \UNNNNNNNN for other characters that are not printable.
// Printable characters (letters, marks, numbers, punctuation, symbols and the
// ASCII blank), ASCII or not, stand as themselves.
std::string Quote(std::string_view s);

// One character in single quotes with the same escapes ('r', '\n', '\'').
std::string QuoteRune(char32_t r);

// Whether the character is printable in the sense Quote uses.
bool IsPrint(char32_t r);

// True when the text is valid UTF-8.
bool ValidUTF8(std::string_view s);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string ToValidUTF8(std::string_view s);

// Decodes one UTF-8 character at the front of s. Returns the character and
// its length in bytes; an invalid byte gives U+FFFD with length 1; an empty s
// gives length 0.
struct Rune {
  char32_t r;
  size_t len;
};
Rune DecodeRune(std::string_view s);

// Appends the UTF-8 encoding of r (U+FFFD for values that are not characters).
void AppendRune(std::string& out, char32_t r);

// ---- Numbers ----

// Shortest decimal text that reads back to the same value at the given width
// (32 or 64 bits), in one of three layouts:
//   'g': exponent form when the decimal exponent is below -4 or at least 6
//        (1e+06, 2.5e-05), plain otherwise (0.0001, 123456, 0.75);
//   'f': always plain (1000000, 0.00001);
//   'e': always exponent form (1e+06, 7.5e-01).
// NaN, +Inf and -Inf are written "NaN", "+Inf" and "-Inf".
std::string FormatFloat(double v, char layout = 'g', int bits = 64);

// The number as JSON writes it: plain when 1e-6 <= |v| < 1e21 (or 0), else
// exponent form with a short negative exponent (1e-7, 1e+21). Whole numbers
// carry no ".0". The caller refuses NaN and infinities before.
std::string FormatJSONFloat(double v, int bits = 64);
// FormatJSONFloat appended to out.
void AppendJSONFloat(std::string& out, double v, int bits = 64);

// Decimal integer text.
std::string FormatInt(int64_t v);

// Reads a float the way the console's configuration and typed values are
// read: optional sign, decimal digits with an optional point and exponent,
// hexadecimal mantissa with a p exponent, "inf", "infinity" or "nan" in any
// case. Errors:
//   strconv.ParseFloat: parsing "x": invalid syntax
//   strconv.ParseFloat: parsing "1e999": value out of range
// (ErrSyntax and ErrRange are reachable with Is). Callers that send to the
// console refuse NaN and infinities themselves: use ParseFiniteFloat.
Result<double> ParseFloat(std::string_view s, int bits = 64);

// ParseFloat that also refuses NaN and infinities, with the invalid-syntax
// error.
Result<double> ParseFiniteFloat(std::string_view s, int bits = 64);

// Reads a decimal integer (optional sign, digits, nothing else). Errors:
//   strconv.ParseInt: parsing "x": invalid syntax
//   strconv.ParseInt: parsing "99999999999999999999": value out of range
Result<int64_t> ParseInt(std::string_view s, int bits = 64);

inline const Error ErrSyntax = NewError("invalid syntax");
inline const Error ErrRange = NewError("value out of range");

// ---- Durations ----

// "0s", "250ms", "1.5µs", "100ns", "5s", "1m30s", "1h30m0s", "-2s".
std::string FormatDuration(Duration d);

// Reads "1h30m", "250ms", "1.5s", "-2m", "300us", "300µs"; a bare "0" is
// allowed. Error: time: invalid duration "x" (or time: unknown unit "x" in
// duration "1x", time: missing unit in duration "5").
Result<Duration> ParseDuration(std::string_view s);

// ---- Small helpers ----

std::string ToLower(std::string_view s);  // ASCII only
std::string ToUpper(std::string_view s);  // ASCII only
bool EqualFold(std::string_view a, std::string_view b);  // equal but for ASCII case
std::string_view TrimSpace(std::string_view s);  // ASCII white space
bool IsASCIISpace(char c);                       // space, \t \n \v \f \r
bool IsSpace(char32_t r);                        // white space as Unicode defines it (U+0085, U+00A0, U+2003...)
bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);

// Every character mapped to its lower or upper case (Unicode simple case
// mapping, as Go's strings.ToLower and ToUpper do it), for texts people write
// in any language: names compared without regard to case, ports and models
// read in capitals. Bytes that are not valid UTF-8 stay as they are.
std::string ToLowerUnicode(std::string_view s);
std::string ToUpperUnicode(std::string_view s);
// The text without white space at either end, Unicode's included (U+00A0,
// U+2003, U+3000...).
std::string_view TrimSpaceUnicode(std::string_view s);

// The one check of a name a person gives (an act on the line-up, a handoff
// link's holder, a venue): refused when it holds a control character (NUL,
// a tab or line break, DEL, U+0080 to U+009F), which pages and prints show
// as nothing or break on, or a mark that turns the writing direction
// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), which shows
// the name, and the text after it, other than as it reads. what names the
// field in the refusal: "the act's name can't hold a control character
// (U+0000): type it without it". No error for any other name.
Error CheckName(std::string_view name, std::string_view what);
// The longest name a folder holds, in bytes of its UTF-8, on the file
// systems the engine keeps its files on.
inline constexpr size_t kFolderNameBytes = 255;
// CheckName, and a name no longer than mostBytes bytes, so that it fits
// where it is kept (a file's or folder's name, or beside one): "the band's
// name is too long to keep (3000 characters): shorten it to 255 characters
// or fewer", the count in the name's own characters.
Error CheckName(std::string_view name, std::string_view what, size_t mostBytes);

// The choice a mistyped word most likely meant, for "did you mean …?": the
// one fewest edits away (a letter added, dropped, changed or two swapped;
// ASCII case aside), when that is at most a third of the word's length (at
// least one); the first such choice on a tie. "" when none is that close,
// the word is itself a choice, or it is a single letter.
std::string Closest(std::string_view word, const std::vector<std::string>& choices);

}  // namespace tovanel::base
