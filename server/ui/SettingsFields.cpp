/*
 * Checks and converts the texts of settings fields. CheckFieldText validates one text by its field
 * kind and reports the first problem as an ESettingsError that names the control and key.
 * EncodeComment and DecodeComment turn multi-line text into one line of backslash escapes and
 * back. CheckTaskName trims a task name and checks it, and AboutVersionText formats the version
 * line.
 */
#include "SettingsFields.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>

#include "Cron.h"
#include "Duration.h"
#include "TaskSettings.h"
#include "text/Trim.h"

namespace tandor::ui {

namespace {

// The message reads "Control (Key): problem".
[[noreturn]] void Refuse(const TFieldDef& Field, const std::string& Problem) {
  throw ESettingsError(fmt::format("{} ({}): {}", Field.Control, Field.Key, Problem));
}

// One leading '+' is allowed, and from_chars must consume the rest. A lone "+" or an empty text
// fails, and numbers outside the int range fail because from_chars reports them as out of range.
bool IsInteger(std::string_view Text) {
  if (!Text.empty() && Text.front() == '+') Text.remove_prefix(1);
  int value = 0;
  const auto [ptr, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
  return !Text.empty() && ec == std::errc() && ptr == Text.data() + Text.size();
}

// Integer placeholders of an offline-folder pattern ("%%" is a percent sign).
int CountPlaceholders(std::string_view Pattern) {
  // Each "%%" pair is skipped and every other '%' counts, a trailing one included; "d%%_%" has one
  // placeholder.
  int n = 0;
  for (size_t i = 0; i < Pattern.size(); ++i) {
    if (Pattern[i] != '%') continue;
    if (i + 1 < Pattern.size() && Pattern[i + 1] == '%') {
      ++i;
      continue;
    }
    ++n;
  }
  return n;
}

}  // namespace

void CheckFieldText(const TFieldDef& Field, const std::string& Text, const TExpandFn& Expand,
                    int OfflineValue) {
  // Empty text is accepted for every kind.
  if (Text.empty()) return;
  switch (Field.Kind) {
    case TFieldKind::Integer:
      if (!IsInteger(Text)) Refuse(Field, fmt::format("\"{}\" is not a whole number", Text));
      break;
    case TFieldKind::IdList:
      // An id list is refused only when nothing at all can be parsed from it.
      if (ParseIntList(Text).empty())
        Refuse(Field, fmt::format("\"{}\" is not a comma-separated list of integers", Text));
      break;
    case TFieldKind::Duration:
      try {
        ParseDuration(Text);
      } catch (const std::exception& e) {
        Refuse(Field, e.what());
      }
      break;
    case TFieldKind::Cron: {
      std::string expanded = Text;
      // With an expander, macros are expanded first and an expansion error refuses the field.
      // Without one, text containing '$' is not checked at all.
      if (Expand) {
        try {
          expanded = Expand(Text);
        } catch (const std::exception& e) {
          Refuse(Field, e.what());
        }
      } else if (Text.find('$') != std::string::npos) {
        break;  // macros are checked where they can be expanded
      }
      TCron cron;
      cron.Extended = true;
      cron.SetText(expanded);
      // Any warning from the parser refuses the field, and all warnings are joined into the
      // message.
      if (!cron.Warnings().empty())
        Refuse(Field, fmt::format("\"{}\": {}", Text, fmt::join(cron.Warnings(), "; ")));
      break;
    }
    case TFieldKind::OfflineDir:
      try {
        // The pattern must first format with OfflineValue, and then may hold at most one
        // placeholder.
        FormatOfflineDir(Text, OfflineValue);
      } catch (const std::exception& e) {
        Refuse(Field, e.what());
      }
      if (CountPlaceholders(Text) > 1)
        Refuse(Field, fmt::format("\"{}\" holds more than one integer placeholder", Text));
      break;
    default:
      break;
  }
}

// Backslash, CR, LF, FF and tab become two-character escapes, so "a\tb" becomes the text a,
// backslash, t, b. Other control characters below 32 become a space, and bytes from 128 up pass
// unchanged thanks to the unsigned cast.
std::string EncodeComment(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (const char c : Text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += static_cast<unsigned char>(c) < 32 ? ' ' : c;
    }
  }
  return out;
}

std::string DecodeComment(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    // A backslash at the very end is kept as it is. Unknown escapes such as a backslash followed
    // by 'x' are kept as both characters.
    if (Text[i] != '\\' || i + 1 == Text.size()) {
      out += Text[i];
      continue;
    }
    const char n = Text[i + 1];
    switch (n) {
      case '\\':
        out += '\\';
        break;
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 'f':
        out += '\f';
        break;
      case 't':
        out += '\t';
        break;
      default:
        out += '\\';
        out += n;
        break;
    }
    ++i;
  }
  return out;
}

// Returns the trimmed name. It throws when the name is empty after trimming or holds any control
// character.
std::string CheckTaskName(std::string_view Name) {
  const std::string name = text::Trim(Name);
  if (name.empty()) throw ESettingsError("Task name is empty");
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 32)
      throw ESettingsError("Task name contains a control character");
  return name;
}

}  // namespace tandor::ui

namespace tandor::ui {

// With ProductVersion "A.B" and FileVersion "A.B.C", the build is "C". When FileVersion does not
// start with ProductVersion followed by '.', the whole FileVersion is used as the build.
std::string AboutVersionText(const std::string& ProductVersion, const std::string& FileVersion) {
  const std::string head = ProductVersion + ".";
  const std::string build =
      FileVersion.starts_with(head) ? FileVersion.substr(head.size()) : FileVersion;
  return fmt::format("Version {} (Build {})", ProductVersion, build);
}

}  // namespace tandor::ui
