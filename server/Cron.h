#pragma once
// Cron-style schedules of the replication server.
//
// A TCron holds one schedule and answers whether a moment matches it. The
// classic mode has five fields (minute, hour, day of month, month, day of
// week); the extended mode, which the server always uses, adds year, day of
// year and second.
//
// Parsing never fails and never takes long: an unknown character ends its
// field (the rest of the field is ignored), values outside a field's range
// are dropped, missing fields mean "*", numbers saturate instead of
// overflowing, and a range or step of any size is walked only over the
// field's own range. What the parser did not understand is reported as
// warnings that name the schedule text, the field and the problem, so the
// task that loads a schedule can log it. The pure function ParseCronText
// does the work; TCron only stores its result.
//
// TCron is a plain value object: no locking, one thread at a time.
#include <array>
#include <bitset>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tandor {

// Raised only for caller errors (a field index out of range, a date-time
// value that is no moment); never for a schedule text.
class ECronError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One word of the name table and the text that replaces it.
struct TCronToken {
  std::string_view Word;
  std::string_view Replacement;
};

// The fixed words ("@daily", "mon", "jan", ...) replaced before parsing.
const std::array<TCronToken, 26>& CronTokens();

// Field indexes in text order.
enum TCronField : int {
  cfMinutes = 0,
  cfHours = 1,
  cfDays = 2,
  cfMonths = 3,
  cfWeekdays = 4,
  cfYears = 5,
  cfYeardays = 6,
  cfSeconds = 7,
};
inline constexpr int CronFieldCount = 8;
inline constexpr int CronClassicFieldCount = 5;

// Name, range and bit offset of a field.
struct TCronFieldInfo {
  const char* Name;
  int Min;
  int Max;
  bool IsDayField;  // an empty set places no restriction on the day
};
const TCronFieldInfo& CronFieldInfo(int Index);

// The value sets of a schedule. Bit v of a field's set stands for the value
// v (Years: v - 1900). Day-of-year values above 255 live in YeardaysHigh at
// bit v - 255.
struct TCronSets {
  std::array<std::bitset<256>, CronFieldCount> Fields;
  std::bitset<256> YeardaysHigh;

  bool Has(int Index, int Value) const;
  void Set(int Index, int Value, bool On);
  // Sets or clears every value of the field's range.
  void Fill(int Index, bool On);
  bool Empty(int Index) const;
  bool operator==(const TCronSets&) const = default;
};

// A moment broken down for matching. Weekday 0 = Sunday, YearDay 1 = Jan 1.
struct TCronTime {
  int Year = 1900;
  int Month = 1;
  int Day = 1;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;

  int Weekday() const;
  int YearDay() const;
  bool operator==(const TCronTime&) const = default;
};

// Date-time values are days since 30 December 1899 with the time of day as
// the fraction; milliseconds are dropped (not rounded up into the next second).
TCronTime CronTimeFromDateTime(double DateTime);
double CronTimeToDateTime(const TCronTime& Time);

// Lower-cases the text and replaces the whole words of the name table.
std::string ReplaceCronTokens(std::string_view Text);

// Parses one field text into the sets. "*" and the empty text select every
// value ("no restriction" for the day fields); "_" selects nothing (the form
// GetField shows for such a field). What was not understood is appended to
// Warnings as "field N (Name) "text": problem". Throws ECronError only for
// an Index that is no field.
void ParseCronField(TCronSets& Sets, int Index, std::string_view Text,
                    std::vector<std::string>* Warnings = nullptr);

struct TCronParseResult {
  TCronSets Sets;
  // One message per problem: "Cron schedule "text": field N (Name) ...".
  std::vector<std::string> Warnings;
};

// Parses a whole schedule text. Pure: the result depends only on the
// arguments. An empty (or blank) text gives empty sets.
TCronParseResult ParseCronText(std::string_view Text, bool Extended);

// The normalised text of one field: runs as "a-e", steps as "/n", the whole
// range as "*" (except a day field selecting every value unstepped, which
// keeps "min-max": "*" there would mean no restriction); "*" for an empty
// day field, "_" for another empty field.
std::string FormatCronField(const TCronSets& Sets, int Index);

class TCron {
 public:
  TCron() = default;
  virtual ~TCron() = default;

  // False: five fields; true: eight fields. Set before SetText.
  bool Extended = false;

  // Replaces the whole schedule; never fails. Warnings() then lists what
  // was not understood.
  void SetText(std::string_view Text);

  // Parses one field; Warnings() then lists what was not understood in it.
  virtual void SetField(int Index, std::string_view Text);
  virtual std::string GetField(int Index) const;

  // The normalised text of all fields the mode covers, blank-separated.
  std::string GetText() const;

  bool Matches(const TCronTime& Time) const;
  bool Matches(double DateTime) const;

  // True when Minutes, Hours, Months, Years or Seconds selects nothing; a
  // task treats such a schedule as absent.
  bool IsIncomplete() const;

  // The first whole second strictly after From that matches, or nothing
  // when no moment matches up to year 2155 (extended mode) or within 400
  // years (classic mode, where the year takes no part).
  std::optional<TCronTime> NextMatch(const TCronTime& From) const;

  const TCronSets& Sets() const { return sets_; }
  // What the last SetText or SetField did not understand; empty when the
  // text was well-formed.
  const std::vector<std::string>& Warnings() const { return warnings_; }

 private:
  int FieldCount() const { return Extended ? CronFieldCount : CronClassicFieldCount; }
  bool DayMatches(int Year, int Month, int Day) const;

  TCronSets sets_;
  std::vector<std::string> warnings_;
};

}  // namespace tandor
