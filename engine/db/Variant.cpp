/*
 * Converts engine values and number texts without the process locale. Decimal uses an int64 value
 * with a non-positive scale and goes through text for output and for doubles. Each Variant reader
 * dispatches on the stored alternative with a visitor. Empty values read as zero or "", arrays
 * raise, and strings are parsed by ParseInt64, ParseDouble or TryParseDateTime.
 */
#include "Variant.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "DateTime.h"
#include "text/Trim.h"

namespace tandor {

namespace {
int64_t Pow10(int n) {
  int64_t r = 1;
  while (n-- > 0) r *= 10;
  return r;
}
}  // namespace

std::string Decimal::ToString() const {
  // A non-negative scale gives a plain integer, the value times 10^Scale.
  if (Scale >= 0) return std::to_string(Value * Pow10(Scale));
  const int digits = -Scale;
  const bool neg = Value < 0;
  // Work on the magnitude as unsigned so INT64_MIN is handled.
  uint64_t mag = neg ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
  std::string s = std::to_string(mag);
  // Zeros are padded so at least one digit stays before the point: Value -5, Scale -2 gives "5",
  // then "005", then "0.05", then "-0.05"; 12345 at -2 gives "123.45".
  if (static_cast<int>(s.size()) <= digits) s.insert(0, digits - s.size() + 1, '0');
  s.insert(s.size() - digits, ".");
  return neg ? "-" + s : s;
}

// Going through the decimal text lets the parser round it to a double, instead of multiplying by a
// power of ten.
double Decimal::ToDouble() const { return ParseDouble(ToString()); }

Decimal Decimal::Parse(const std::string& text, int scale) {
  const std::string t = text::TrimBlanks(text);
  bool neg = false;
  size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
  uint64_t mag = 0;
  int frac = 0;
  bool dot = false, any = false;
  const int want = scale < 0 ? -scale : 0;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    // A second point fails the digit test below and raises.
    if (c == '.' && !dot) {
      dot = true;
      continue;
    }
    if (c < '0' || c > '9') throw std::invalid_argument("'" + text + "' is not a valid number");
    any = true;
    // Surplus fraction digits are truncated, not rounded: Parse("1.239", -2) gives Value 123,
    // Scale -2.
    if (dot && frac >= want) continue;  // digits beyond the scale are cut
    mag = mag * 10 + static_cast<uint64_t>(c - '0');
    if (dot) ++frac;
  }
  // A text with no digit, such as "", "-" or ".", raises.
  if (!any) throw std::invalid_argument("'" + text + "' is not a valid number");
  // Short fractions are padded: Parse("-4", -2) gives Value -400. A positive scale is treated as
  // 0, so every fraction digit is cut.
  while (frac < want) {
    mag *= 10;
    ++frac;
  }
  Decimal d;
  d.Scale = scale < 0 ? scale : 0;
  d.Value = neg ? -static_cast<int64_t>(mag) : static_cast<int64_t>(mag);
  return d;
}

std::string FormatDouble(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-Inf" : "Inf";
  char buf[64];
  // to_chars writes the shortest text that reads back to the same double.
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

double ParseDouble(const std::string& text) {
  std::string t = text::TrimBlanks(text);
  // A leading "+" is removed first, because from_chars rejects it.
  if (!t.empty() && t.front() == '+') t.erase(0, 1);
  double d = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), d);
  // The whole trimmed text must be consumed, so "1.5x" raises; an out-of-range value also raises.
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
    throw std::invalid_argument("'" + text + "' is not a valid floating point value");
  return d;
}

int64_t ParseInt64(const std::string& text) {
  std::string t = text::TrimBlanks(text);
  if (!t.empty() && t.front() == '+') t.erase(0, 1);
  int64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
    throw std::invalid_argument("'" + text + "' is not a valid integer value");
  return v;
}

std::string Variant::AsString() const {
  struct V {
    std::string operator()(const Unassigned&) const { return ""; }
    std::string operator()(const Null&) const { return ""; }
    // "True" and "False" are among the texts AsBoolean accepts.
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(int32_t i) const { return std::to_string(i); }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return FormatDouble(d); }
    std::string operator()(const Decimal& d) const { return d.ToString(); }
    std::string operator()(const TDateTime& d) const { return DateTimeToIsoText(d); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const VariantArray&) const {
      throw std::invalid_argument("an array value cannot be read as text");
    }
  };
  return std::visit(V{}, v_);
}

int64_t Variant::AsInt64() const {
  struct V {
    int64_t operator()(const Unassigned&) const { return 0; }
    int64_t operator()(const Null&) const { return 0; }
    int64_t operator()(bool b) const { return b ? 1 : 0; }
    int64_t operator()(int32_t i) const { return i; }
    int64_t operator()(int64_t i) const { return i; }
    // Doubles round half away from zero: 2.5 gives 3 and -2.5 gives -3.
    int64_t operator()(double d) const { return static_cast<int64_t>(std::llround(d)); }
    int64_t operator()(const Decimal& d) const {
      int64_t v = d.Value;
      // Decimals truncate toward zero: Value -199, Scale -2 (that is -1.99) gives -1.
      for (int s = d.Scale; s < 0; ++s) v /= 10;
      return v;
    }
    // A date-time gives its day number with the time of day dropped.
    int64_t operator()(const TDateTime& d) const { return static_cast<int64_t>(d.Value); }
    int64_t operator()(const std::string& s) const { return ParseInt64(s); }
    int64_t operator()(const VariantArray&) const {
      throw std::invalid_argument("an array value cannot be read as a number");
    }
  };
  return std::visit(V{}, v_);
}

int32_t Variant::AsInteger() const {
  const int64_t v = AsInt64();
  // Range is checked on the 64-bit result, so an over-large string, decimal or double raises
  // instead of wrapping.
  if (v < INT32_MIN || v > INT32_MAX)
    throw std::out_of_range("value " + std::to_string(v) + " is out of the integer range");
  return static_cast<int32_t>(v);
}

double Variant::AsDouble() const {
  struct V {
    double operator()(const Unassigned&) const { return 0; }
    double operator()(const Null&) const { return 0; }
    double operator()(bool b) const { return b ? 1 : 0; }
    double operator()(int32_t i) const { return i; }
    double operator()(int64_t i) const { return static_cast<double>(i); }
    double operator()(double d) const { return d; }
    double operator()(const Decimal& d) const { return d.ToDouble(); }
    double operator()(const TDateTime& d) const { return d.Value; }
    double operator()(const std::string& s) const { return ParseDouble(s); }
    double operator()(const VariantArray&) const {
      throw std::invalid_argument("an array value cannot be read as a number");
    }
  };
  return std::visit(V{}, v_);
}

bool Variant::AsBoolean() const {
  if (Is<bool>()) return Get<bool>();
  if (Is<std::string>()) {
    const auto& s = Get<std::string>();
    // Only these exact spellings are accepted; "yes" or "T" raise.
    if (s == "True" || s == "TRUE" || s == "true" || s == "Y" || s == "1") return true;
    if (s == "False" || s == "FALSE" || s == "false" || s == "N" || s == "0" || s.empty())
      return false;
    throw std::invalid_argument("'" + s + "' is not a valid boolean value");
  }
  // Other values test their AsInt64 result, so the double 0.4 rounds to 0 and reads false.
  return AsInt64() != 0;
}

TDateTime Variant::AsDateTime() const {
  if (Is<TDateTime>()) return Get<TDateTime>();
  // NULL and Unassigned read as day 0.
  if (IsEmpty()) return TDateTime{};
  if (Is<std::string>()) {
    TDateTime d;
    if (!TryParseDateTime(Get<std::string>(), d))
      throw std::invalid_argument("'" + Get<std::string>() + "' is not a valid date and time");
    return d;
  }
  // Numbers are taken as a day count with the fraction as the time of day.
  return TDateTime{AsDouble()};
}

}  // namespace tandor
