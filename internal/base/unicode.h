#pragma once
// Unicode's case folding and letter classes, for names people type in any
// language.

#include <string_view>

namespace tovanel::base {

// Equal but for case, by Unicode's simple case folding (Straße and STRASSE
// differ; Ærø and ærø do not). Bytes that are not UTF-8 match only
// themselves.
bool EqualFoldUnicode(std::string_view a, std::string_view b);

// Unicode's letter classes: any letter (L*), an upper-case letter (Lu) and
// a lower-case letter (Ll).
bool IsLetter(char32_t r);
bool IsUpperLetter(char32_t r);
bool IsLowerLetter(char32_t r);

}  // namespace tovanel::base
