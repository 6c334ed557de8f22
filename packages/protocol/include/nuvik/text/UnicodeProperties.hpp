#pragma once
// Unicode scalars, compatibility normalisation and character properties, for
// text rules that look at single scalars. Texts are UTF-8; ill-formed
// sequences read as U+FFFD.
#include <string>
#include <string_view>

namespace nuvik::text {

// The scalars of a text, in order.
std::u32string unicodeScalars(std::string_view text);
// The UTF-8 form of scalars; surrogates and values beyond U+10FFFF become U+FFFD.
std::string utf8FromScalars(std::u32string_view scalars);

// The NFKC form: compatibility characters (full-width digits, ligatures,
// vulgar fractions) become their plain forms.
std::string normalizedKC(std::string_view text);

// General category Cc.
bool isControl(char32_t scalar);
// General categories Pc, Pd, Ps, Pe, Pi, Pf, Po.
bool isPunctuation(char32_t scalar);
// Numeric_Type other than None: digits, fractions, numerals of any script.
bool isNumeric(char32_t scalar);

}  // namespace nuvik::text
