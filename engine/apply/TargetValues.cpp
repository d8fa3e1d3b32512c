/*
 * Assigns logged key and field values to statement parameters, and decides whether a logged value
 * equals the target's. SetKeyValue and SetFieldValue choose between clearing the parameter to
 * NULL, assigning text, a date-time or a variant. ValuesEqual first tries number comparison
 * through ExactNumberText, then time stamps, and falls back to text with CHAR padding stripped.
 */
#include "apply/TargetValues.h"

#include <algorithm>
#include <cmath>

#include "DateTime.h"
#include "apply/KeyDateTime.h"
#include "text/Trim.h"

namespace tandor {

namespace {

bool IsDateColumn(const TIBParam& p) {
  const unsigned t = p.Info().SQLType;
  return t == kSqlTimestamp || t == kSqlTypeDate || t == kSqlTypeTime;
}

// Character set id of OCTETS, whose CHAR columns are padded with zero bytes.
constexpr unsigned kCharSetOctets = 1;

// Canonical text of an exact number (an integer, a scaled integer or a
// decimal text): no leading zeros, no trailing zeros of the fraction, no
// sign of zero. Empty when the value is no such number.
std::string ExactNumberText(const Variant& v) {
  std::string t;
  if (v.Is<int32_t>() || v.Is<int64_t>() || v.Is<Decimal>())
    t = v.AsString();
  else if (v.Is<bool>())
    t = v.Get<bool>() ? "1" : "0";
  else if (v.Is<std::string>())
    t = v.Get<std::string>();
  else
    return {};
  // Splits into digits before and after the first dot; a second dot, a sign after the start or any
  // other character makes the value no exact number.
  size_t i = 0;
  const bool negative = !t.empty() && t[0] == '-';
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) ++i;
  std::string whole, fraction;
  bool dot = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '.' && !dot) {
      dot = true;
    } else if (c >= '0' && c <= '9') {
      (dot ? fraction : whole) += c;
    } else {
      return {};
    }
  }
  if (whole.empty() && fraction.empty()) return {};
  // The min keeps an all-zero part such as "000" from passing npos to erase; it becomes empty and
  // then "0".
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  fraction = text::TrimRight(fraction, "0");
  if (whole.empty()) whole = "0";
  std::string out = whole + (fraction.empty() ? "" : "." + fraction);
  // For example "-007.50" gives "-7.5", and "-0.00" gives "0", so zero carries no sign.
  return negative && out != "0" ? "-" + out : out;
}

}  // namespace

void SetKeyValue(TIBParam& p, const std::string& text) {
  const unsigned type = p.Info().SQLType;
  // Only CHAR and VARCHAR keep an empty key as the empty string.
  if (text.empty() && type != kSqlText && type != kSqlVarying)
    p.Clear();
  else if (IsDateColumn(p))
    p.SetDateTime(ParseKeyDateTime(text));
  else
    p.SetString(text);
}

void SetFieldValue(TIBParam& p, const TReplLogField* v) {
  if (!v || v->IsNull())
    p.Clear();
  else if (p.Info().SQLType == kSqlBlob || v->IsBlob())
    p.SetString(v->GetAsString());
  else
    p.SetValue(v->GetAsVariant());
}

bool ValuesEqual(const Variant& a, const Variant& b, const TColumnInfo* target) {
  if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() && b.IsEmpty();
  if (a.Is<double>() && b.Is<double>()) return a.AsString() == b.AsString();
  // A non-numeric partner falls through to the later comparisons; text that ParseDouble rejects
  // makes the values unequal.
  if (a.Is<double>() || b.Is<double>()) {
    const double x = a.Is<double>() ? a.Get<double>() : b.Get<double>();
    const std::string other = ExactNumberText(a.Is<double>() ? b : a);
    if (!other.empty()) {
      try {
        return ParseDouble(other) == x;
      } catch (const std::exception&) {
        return false;
      }
    }
  } else {
    const std::string x = ExactNumberText(a), y = ExactNumberText(b);
    // Two strings are not compared as numbers: "1.50" and "1.5" as text differ, while "1.50"
    // against a Decimal 1.5 is equal.
    const bool numbers = !a.Is<std::string>() || !b.Is<std::string>();
    if (numbers && !x.empty() && !y.empty()) return x == y;
  }
  if (a.Is<TDateTime>() && b.Is<TDateTime>()) {
    // A logged TIME value went through a time stamp, which gave it a date.
    if (target && target->SQLType == kSqlTypeTime) {
      const DateParts p = DecodeDateTime(a.Get<TDateTime>()),
                      q = DecodeDateTime(b.Get<TDateTime>());
      return p.Hour == q.Hour && p.Minute == q.Minute && p.Second == q.Second &&
             p.Fraction == q.Fraction;
    }
    // A day holds 864000000 ten-thousandths of a second, so values closer than half of one are
    // equal.
    return std::fabs(a.AsDateTime().Value - b.AsDateTime().Value) < 0.5 / 864000000.0;
  }
  std::string x = a.AsString(), y = b.AsString();
  if (target && target->SQLType == kSqlText) {
    const char pad = (target->CharSet & 0xFF) == kCharSetOctets ? '\0' : ' ';
    while (!x.empty() && x.back() == pad) x.pop_back();
    while (!y.empty() && y.back() == pad) y.pop_back();
  }
  return x == y;
}

}  // namespace tandor
