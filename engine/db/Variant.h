#pragma once
// Field and parameter values as they travel through the engine: a tagged
// union of the SQL value classes plus the two states "no value available"
// (Unassigned) and SQL NULL. Conversions never depend on the process locale.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tandor {

struct Unassigned {
  bool operator==(const Unassigned&) const = default;
};
struct Null {
  bool operator==(const Null&) const = default;
};

// Days since 30 December 1899, the time of day as the fraction.
struct TDateTime {
  double Value = 0;
  bool operator==(const TDateTime&) const = default;
};

// An exact scaled integer (NUMERIC/DECIMAL): Value * 10^Scale, Scale <= 0.
struct Decimal {
  int64_t Value = 0;
  int Scale = 0;
  bool operator==(const Decimal&) const = default;
  std::string ToString() const;
  double ToDouble() const;
  // REQUIRES: text is an optionally signed decimal number.
  static Decimal Parse(const std::string& text, int scale);
};

class Variant;
using VariantArray = std::vector<Variant>;

class Variant {
 public:
  using Storage = std::variant<Unassigned, Null, bool, int32_t, int64_t, double, Decimal, TDateTime,
                               std::string, VariantArray>;

  Variant() = default;
  Variant(Null n) : v_(n) {}
  Variant(bool b) : v_(b) {}
  Variant(int32_t i) : v_(i) {}
  Variant(int64_t i) : v_(i) {}
  Variant(double d) : v_(d) {}
  Variant(Decimal d) : v_(d) {}
  Variant(TDateTime d) : v_(d) {}
  Variant(std::string s) : v_(std::move(s)) {}
  Variant(const char* s) : v_(std::string(s)) {}
  Variant(VariantArray a) : v_(std::move(a)) {}

  static Variant MakeNull() { return Variant(Null{}); }

  bool IsUnassigned() const { return std::holds_alternative<Unassigned>(v_); }
  bool IsNull() const { return std::holds_alternative<Null>(v_); }
  // Null or Unassigned.
  bool IsEmpty() const { return IsNull() || IsUnassigned(); }
  bool IsArray() const { return std::holds_alternative<VariantArray>(v_); }
  template <class T>
  bool Is() const {
    return std::holds_alternative<T>(v_);
  }
  template <class T>
  const T& Get() const {
    return std::get<T>(v_);
  }

  // Conversions; NULL gives "" / 0. A string that is not a number raises.
  std::string AsString() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsDouble() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;
  const VariantArray& AsArray() const { return std::get<VariantArray>(v_); }

  const Storage& storage() const { return v_; }
  bool operator==(const Variant& o) const { return v_ == o.v_; }

 private:
  Storage v_;
};

// Locale-independent number texts.
std::string FormatDouble(double d);  // shortest text that reads back exactly
double ParseDouble(const std::string& text);
int64_t ParseInt64(const std::string& text);

}  // namespace tandor
