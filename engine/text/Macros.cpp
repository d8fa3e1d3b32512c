#include "Macros.h"

#include <fmt/printf.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "NameValueLines.h"

namespace tandor::text {

std::string_view MacroFaultText(MacroFault fault) {
  switch (fault) {
    case MacroFault::Parse:
      return "a macro call has no closing parenthesis";
    case MacroFault::UnknownFunction:
      return "unknown macro function";
    case MacroFault::BadInteger:
      return "a SUBSTR position or length is not an integer";
  }
  return "macro error";
}

namespace {

bool IsIdentChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// End of the identifier that starts at from.
std::size_t IdentEnd(std::string_view s, std::size_t from) {
  while (from < s.size() && IsIdentChar(s[from])) ++from;
  return from;
}

struct CallArguments {
  std::vector<std::string> args;  // argument texts, unexpanded
  std::size_t close = 0;          // position of the closing parenthesis
};

// One expansion with its shared budget. whole is the caller's text, quoted in
// parse errors so that the message names the configuration value concerned.
class Expander {
 public:
  Expander(std::string_view whole, const VariableLookup& lookup) : whole_(whole), lookup_(lookup) {}

  std::string Expand(std::string_view text) {
    std::string work(text);
    std::string out;
    std::size_t pos = 0;
    for (;;) {
      const std::size_t dollar = work.find('$', pos);
      if (dollar == std::string::npos) {
        out.append(work, pos);
        return out;
      }
      out.append(work, pos, dollar - pos);
      if (budget_ <= 0) {
        out.append(work, dollar);
        return out;
      }
      if (dollar + 1 < work.size() && work[dollar + 1] == '$') {
        out += '$';
        pos = dollar + 2;
        continue;
      }
      const std::size_t identEnd = IdentEnd(work, dollar + 1);
      if (identEnd >= work.size() || work[identEnd] != '(') {
        out.append(work, dollar, identEnd - dollar);
        pos = identEnd;
        continue;
      }
      --budget_;
      const std::string_view ident =
          std::string_view(work).substr(dollar + 1, identEnd - dollar - 1);
      const std::size_t argStart = identEnd + 1;
      std::string value;
      std::size_t close = 0;
      if (ident.empty()) {
        CallArguments call = Arguments(work, argStart, 1);
        close = call.close;
        value = lookup_(Expand(call.args[0]));
      } else if (SameName(ident, "SUBSTR")) {
        CallArguments call = Arguments(work, argStart, 3);
        close = call.close;
        value = Substr(call.args, std::string_view(work).substr(argStart));
      } else {
        // The call must be complete before its name is judged.
        (void)Arguments(work, argStart, 1);
        throw MacroError(MacroFault::UnknownFunction,
                         fmt::sprintf("Unknown parse function  \"%s\" near \"%s\"",
                                      std::string(ident), work.substr(argStart)));
      }
      // The value replaces the call and is scanned again.
      work = value + work.substr(close + 1);
      pos = 0;
    }
  }

 private:
  // Finds the end of a call's argument text that starts at from (just after
  // "("). With maxArgs > 1 the text is split at commas of the top level; the
  // last argument takes the rest, commas included. A "(" counts only as part
  // of a nested call ("$" name "("); "$$" is skipped; every ")" closes.
  CallArguments Arguments(std::string_view s, std::size_t from, std::size_t maxArgs) const {
    CallArguments call;
    std::size_t argBegin = from;
    int depth = 1;
    std::size_t i = from;
    while (i < s.size()) {
      const char c = s[i];
      if (c == '$') {
        if (i + 1 < s.size() && s[i + 1] == '$') {
          i += 2;
          continue;
        }
        const std::size_t end = IdentEnd(s, i + 1);
        if (end < s.size() && s[end] == '(') {
          ++depth;
          i = end + 1;
        } else {
          i = end;
        }
        continue;
      }
      if (c == ')') {
        if (--depth == 0) {
          call.args.emplace_back(s.substr(argBegin, i - argBegin));
          call.close = i;
          return call;
        }
      } else if (c == ',' && depth == 1 && call.args.size() + 1 < maxArgs) {
        call.args.emplace_back(s.substr(argBegin, i - argBegin));
        argBegin = i + 1;
      }
      ++i;
    }
    throw MacroError(MacroFault::Parse,
                     fmt::sprintf("Error parsing string \"%s\" near \"%s\"", std::string(whole_),
                                  std::string(s.substr(from))));
  }

  // Integer argument of SUBSTR; empty gives nothing.
  static std::optional<std::int64_t> IntegerArgument(const std::string& raw,
                                                     std::string_view near) {
    const std::string_view text = TrimBlanks(raw);
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);  // from_chars takes "-" but not "+"
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || digits.front() == '+' || ec != std::errc() ||
        end != digits.data() + digits.size())
      throw MacroError(MacroFault::BadInteger,
                       fmt::sprintf("Bad integer conversion \"%s\" near \"%s\"", std::string(text),
                                    std::string(near)));
    return value;
  }

  // Byte offsets of the characters of UTF-8 text, and its size at the end.
  // A byte that does not start a well-formed sequence counts as one
  // character, so text in another encoding is never split inside a byte.
  static std::vector<std::size_t> CharacterStarts(std::string_view text) {
    std::vector<std::size_t> starts;
    std::size_t i = 0;
    while (i < text.size()) {
      starts.push_back(i);
      i += Utf8SequenceLength(text.substr(i));
    }
    starts.push_back(text.size());
    return starts;
  }

  // Length of the well-formed UTF-8 sequence at the start of s, else 1.
  static std::size_t Utf8SequenceLength(std::string_view s) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = b(0);
    std::size_t n = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
      n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      n = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      n = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return 1;
    }
    if (s.size() < n || b(1) < low || b(1) > high) return 1;
    for (std::size_t k = 2; k < n; ++k)
      if (b(k) < 0x80 || b(k) > 0xBF) return 1;
    return n;
  }

  // Positions and lengths count characters, not bytes.
  std::string Substr(std::vector<std::string>& raw, std::string_view near) {
    raw.resize(3);
    const std::string text = Expand(raw[0]);
    const std::string startText = Expand(raw[1]);
    const std::string lengthText = Expand(raw[2]);
    const std::vector<std::size_t> starts = CharacterStarts(text);
    const auto size = static_cast<std::int64_t>(starts.size() - 1);

    std::int64_t start = IntegerArgument(startText, near).value_or(0);
    if (start < 0) start += size;
    if (start < 0) start = 0;
    if (start > size) start = size;
    const std::int64_t restSize = size - start;

    std::int64_t length = IntegerArgument(lengthText, near).value_or(restSize);
    if (length < 0) length += restSize;
    if (length < 0) length = 0;
    if (length > restSize) length = restSize;
    const std::size_t from = starts[static_cast<std::size_t>(start)];
    const std::size_t to = starts[static_cast<std::size_t>(start + length)];
    return text.substr(from, to - from);
  }

  std::string_view whole_;
  const VariableLookup& lookup_;
  int budget_ = kMacroExpansionBudget;
};

}  // namespace

std::string ExpandMacros(std::string_view text, const VariableLookup& lookup) {
  return Expander(text, lookup).Expand(text);
}

}  // namespace tandor::text
