#pragma once
// The fields of the settings dialogs, free of any display: which control
// edits which key of the settings file, how its text is checked, and the
// comment escapes. The widgets find their controls by these names
// (objectName), so a table here is the single list of what a dialog edits.
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tandor::ui {

// A refused OK: the message says which field is wrong and why; nothing was
// written.
class ESettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// State of a check box; Grayed (three-state boxes only) leaves the key
// unset so the default of [Tandor] applies.
enum class TCheck { Unchecked, Checked, Grayed };

enum class TFieldKind {
  Text,        // any text
  Integer,     // empty or a whole number
  IdList,      // empty or comma-separated integers
  Duration,    // empty or a duration such as 1h30m
  Cron,        // empty or a cron schedule without warnings
  OfflineDir,  // folder pattern with at most one integer placeholder
  Check,       // check box, two states
  Check3,      // check box, three states
};

// Where a key lives: the task's own section, [Tandor], [Tandor.ConfigDatabase]
// or the program's own section ([Tandor.Server]).
enum class TFieldSection { Task, Main, Config, Own };

struct TFieldDef {
  const char* Control;  // objectName of the control
  const char* Key;      // key in the settings file
  TFieldKind Kind;
  TFieldSection Section;
  const char* Default;  // load default ("" none; "1"/"0" for check boxes)
};

inline bool IsCheck(TFieldKind Kind) {
  return Kind == TFieldKind::Check || Kind == TFieldKind::Check3;
}

// Expands text macros of a value before it is checked (cron schedules are
// read expanded); null checks the text as written.
using TExpandFn = std::function<std::string(const std::string&)>;

// Throws ESettingsError naming the field when Text (already trimmed) is not
// acceptable for its kind. OfflineValue is the number an offline-folder
// pattern is filled with.
void CheckFieldText(const TFieldDef& Field, const std::string& Text, const TExpandFn& Expand,
                    int OfflineValue = 0);

// Task comments are one line in the file: backslash, CR, LF, form feed and
// tab become "\\", "\r", "\n", "\f", "\t"; other control characters become
// blanks. Decoding turns the escapes back (a doubled backslash first, so
// "\\n" stays a backslash and an n).
std::string EncodeComment(std::string_view Text);
std::string DecodeComment(std::string_view Text);

// Task names become section names: trimmed, not empty, and without
// characters the file cannot hold in a section name. Throws ESettingsError.
std::string CheckTaskName(std::string_view Name);

}  // namespace tandor::ui

namespace tandor::ui {

// The about box's version line: "Version <product> (Build <rest>)", the rest
// being the file version without "<product>." in front (the whole file
// version when it does not start so).
std::string AboutVersionText(const std::string& ProductVersion, const std::string& FileVersion);

}  // namespace tandor::ui
