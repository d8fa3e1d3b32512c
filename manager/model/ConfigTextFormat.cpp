/*
 * Reads and writes the line-based configuration syntax without touching a database.
 * ParseConfigText walks the text one line at a time. It keeps a pointer to the last entry so that
 * indented quoted lines can extend its value, and it turns any error from ReadQuoted or from its
 * own checks into an EConfigText that carries the line number. On the writing side, FormatEntry
 * uses IsPlainValue to choose plain or quoted form, and Escaped with Pieces writes a multi-line
 * value as one quoted piece per line, so parsing the output gives back the same key and bytes.
 */
#include "ConfigTextFormat.h"

#include <fmt/format.h>

#include <charconv>

namespace tandor::manager {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// Bytes 0x00 to 0x1F and DEL count as control, so line breaks and tabs do too. Bytes from 0x80 up
// are neither blank nor control, so such text can stay plain.
bool IsControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// One quoted piece starting at text[at] == '"'; at ends after the closing
// quote. Throws a message (without the line) on bad quoting.
std::string ReadQuoted(const std::string& text, size_t& at) {
  std::string out;
  // Skips the opening quote; the caller must have positioned at on it.
  ++at;
  for (;;) {
    if (at >= text.size()) throw std::runtime_error("the closing quote is missing");
    const char c = text[at++];
    if (c == '"') return out;
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash as the last byte leaves no room for the closing quote either.
    if (at >= text.size()) throw std::runtime_error("the closing quote is missing");
    const char e = text[at++];
    switch (e) {
      case '\\':
      case '"':
        out += e;
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'x': {
        unsigned value = 0;
        const char* first = text.data() + at;
        // At most two bytes are given to from_chars, so a lone "\x4" at the end or "\x4G" fails
        // the p == first + 2 check, while "\x41" gives byte 0x41 and at moves past both digits.
        const char* last = first + std::min<size_t>(2, text.size() - at);
        const auto [p, ec] = std::from_chars(first, last, value, 16);
        if (ec != std::errc() || p != first + 2)
          throw std::runtime_error("\\x needs two hexadecimal digits");
        at += 2;
        out += static_cast<char>(value);
        break;
      }
      default:
        throw std::runtime_error(fmt::format("unknown escape \\{}", e));
    }
  }
}

// The inverse of ReadQuoted. The five named escapes get their letters, and any other control byte
// becomes \xHH in upper-case hex (byte 0x01 gives \x01), so reading the result back returns the
// input exactly.
std::string Escaped(const std::string& piece) {
  std::string out = "\"";
  for (const char c : piece) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (IsControl(c))
          out += fmt::format("\\x{:02X}", static_cast<unsigned char>(c));
        else
          out += c;
    }
  }
  return out + "\"";
}

// A multi-line text in pieces, each ending with its line break.
std::vector<std::string> Pieces(const std::string& value) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // Splits after each line break except a final one: "a\nb\n" gives "a\n" and "b\n", "a" gives
  // "a", and an empty value gives one empty piece.
  for (size_t i = 0; i < value.size(); ++i)
    if (value[i] == '\n' && i + 1 < value.size()) {
      pieces.push_back(value.substr(start, i + 1 - start));
      start = i + 1;
    }
  pieces.push_back(value.substr(start));
  return pieces;
}

}  // namespace

EConfigText::EConfigText(const std::string& file, int line, const std::string& message)
    : std::runtime_error(line > 0 ? fmt::format("\"{}\" line {}: {}", file, line, message)
                                  : fmt::format("\"{}\": {}", file, message)),
      Line(line) {}

bool IsPlainValue(const std::string& value) {
  // Plain only when trimming on reading cannot change the value and it cannot be taken for a
  // quoted one: "Source" is plain, but " Source", "" and "\"x" are not.
  if (value.empty() || IsBlank(value.front()) || IsBlank(value.back()) || value.front() == '"')
    return false;
  for (const char c : value)
    if (IsControl(c)) return false;
  return true;
}

std::string QuoteValue(const std::string& value) {
  return IsPlainValue(value) ? value : Escaped(value);
}

std::string FormatEntry(const std::string& key, const std::string& value) {
  // A key that would not read back (an environment name) is quoted too.
  const bool plainKey = IsPlainValue(key) && key.find('=') == std::string::npos && key[0] != '#' &&
                        key[0] != ';' && key[0] != '[';
  const std::string head = (plainKey ? key : Escaped(key)) + " = ";
  if (IsPlainValue(value)) return head + value + "\n";
  std::string out = head;
  // Continuation pieces are indented to the width of "KEY = ". That lines them up, and the
  // indentation is what makes the parser take them as continuations rather than quoted keys.
  const std::string indent(head.size(), ' ');
  bool first = true;
  // Key C with value "a\nb" gives `C = "a\n"` followed by four blanks and `"b"`.
  for (const std::string& piece : Pieces(value)) {
    out += (first ? "" : indent) + Escaped(piece) + "\n";
    first = false;
  }
  return out;
}

std::vector<TTextSection> ParseConfigText(const std::string& text, const std::string& file) {
  std::vector<TTextSection> sections;
  TTextEntry* last = nullptr;  // the entry a quoted continuation adds to
  bool lastQuoted = false;
  int number = 0;
  size_t start = 0;
  // A last line without a line break is still read; a text that ends in a break produces no empty
  // extra line.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    // CRLF texts read the same as LF texts.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto fail = [&](const std::string& message) { throw EConfigText(file, number, message); };
    const std::string trimmed = Trim(line);
    // Blank and comment lines also end the current value, so a continuation cannot come after
    // them.
    if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';') {
      last = nullptr;
      continue;
    }
    try {
      // An indented quote continues a value; a quote at the very start of the line begins a quoted
      // key.
      if (IsBlank(line[0]) && trimmed[0] == '"') {
        if (!last || !lastQuoted) fail("a quoted continuation line must follow a quoted value");
        size_t at = line.find('"');
        // Pieces are joined with nothing in between, so the value gets line breaks only from its
        // \n escapes.
        last->Value += ReadQuoted(line, at);
        if (!Trim(line.substr(at)).empty()) fail("text after the closing quote");
        continue;
      }
      // "[DATABASES 1 2]" gives Name DATABASES and Keys 1 and 2; any word after the name that is
      // not a whole decimal number is refused.
      if (trimmed[0] == '[') {
        if (trimmed.back() != ']') fail("a section header ends with \"]\"");
        TTextSection s;
        s.Line = number;
        const std::string body = trimmed.substr(1, trimmed.size() - 2);
        std::vector<std::string> words;
        for (size_t i = 0; i < body.size();) {
          while (i < body.size() && IsBlank(body[i])) ++i;
          size_t j = i;
          while (j < body.size() && !IsBlank(body[j])) ++j;
          if (j > i) words.push_back(body.substr(i, j - i));
          i = j;
        }
        if (words.empty()) fail("a section header needs a name");
        s.Name = words[0];
        for (size_t w = 1; w < words.size(); ++w) {
          int64_t v = 0;
          const auto& word = words[w];
          const auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
          if (ec != std::errc() || p != word.data() + word.size())
            fail(fmt::format("\"{}\" in the header of [{}] is not a whole number", word, s.Name));
          s.Keys.push_back(v);
        }
        sections.push_back(std::move(s));
        // A header ends the previous value, so no continuation may follow it.
        last = nullptr;
        continue;
      }
      if (sections.empty()) fail("an entry before the first section");
      TTextEntry e;
      e.Line = number;
      size_t at = 0;
      while (IsBlank(line[at])) ++at;
      if (line[at] == '"') {
        e.Key = ReadQuoted(line, at);
        while (at < line.size() && IsBlank(line[at])) ++at;
        if (at >= line.size() || line[at] != '=') fail("\"=\" is missing after the name");
      } else {
        // An unquoted key ends at the first "=", so a plain value may itself contain "=".
        const size_t eq = line.find('=', at);
        if (eq == std::string::npos) fail("a line of the form NAME = VALUE was expected");
        e.Key = Trim(line.substr(at, eq - at));
        at = eq;
      }
      if (e.Key.empty()) fail("the name before \"=\" is missing");
      // In both branches at stands on the "=" here.
      const std::string rest = Trim(line.substr(at + 1));
      if (rest.empty())
        fail(
            fmt::format("no value after \"{} =\" (write \"\" for an empty text, or leave the "
                        "line out for none)",
                        e.Key));
      // Only a quoted value can be continued; an indented quoted line after a plain value is
      // refused.
      lastQuoted = rest[0] == '"';
      if (lastQuoted) {
        size_t q = 0;
        e.Value = ReadQuoted(rest, q);
        if (!Trim(rest.substr(q)).empty()) fail("text after the closing quote");
      } else {
        e.Value = rest;
      }
      sections.back().Entries.push_back(std::move(e));
      // Only the continuation branch uses this pointer, and that branch appends to Value without
      // adding entries.
      last = &sections.back().Entries.back();
    } catch (const EConfigText&) {
      throw;
    } catch (const std::exception& x) {
      fail(x.what());
    }
  }
  return sections;
}

}  // namespace tandor::manager
