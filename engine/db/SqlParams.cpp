/*
 * Rewrites SQL text so each parameter becomes a positional "?" and records its name in order. The
 * scanner copies literals, quoted identifiers and both comment styles unchanged, so a colon inside
 * them is not a parameter.
 */
#include "SqlParams.h"

#include <cctype>

#include "text/Case.h"

namespace tandor {

namespace {
bool IsNameChar(char c) {
  // The cast to unsigned char keeps isalnum defined for bytes above 127.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}
}  // namespace

ParsedSql ParseNamedParams(const std::string& sql) {
  ParsedSql out;
  out.Text.reserve(sql.size());
  const size_t n = sql.size();
  size_t i = 0;
  while (i < n) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {  // literal or quoted identifier; doubled quote escapes
      size_t j = i + 1;
      while (j < n) {
        if (sql[j] == c) {
          if (j + 1 < n && sql[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // An unterminated literal runs to the end of the text.
      j = j < n ? j + 1 : n;
      out.Text.append(sql, i, j - i);
      i = j;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      size_t j = sql.find('\n', i);
      j = j == std::string::npos ? n : j;
      out.Text.append(sql, i, j - i);
      i = j;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      size_t j = sql.find("*/", i + 2);
      j = j == std::string::npos ? n : j + 2;
      out.Text.append(sql, i, j - i);
      i = j;
    } else if (c == ':' && i + 1 < n && (IsNameChar(sql[i + 1]) || sql[i + 1] == '"')) {
      std::string name;
      size_t j = i + 1;
      // A quoted name keeps its case and turns doubled quotes into one; a bare name is
      // upper-cased. "A=:id AND B=:\"Id\" AND C=?" yields "A=? AND B=? AND C=?" with names {"ID",
      // "Id", ""}.
      if (sql[j] == '"') {
        ++j;
        while (j < n) {
          if (sql[j] == '"') {
            if (j + 1 < n && sql[j + 1] == '"') {
              name += '"';
              j += 2;
              continue;
            }
            ++j;
            break;
          }
          name += sql[j++];
        }
      } else {
        while (j < n && IsNameChar(sql[j])) name += sql[j++];
        name = text::Upper(name);
      }
      out.Text += '?';
      out.Names.push_back(name);
      i = j;
    } else if (c == '?') {
      out.Text += '?';
      out.Names.emplace_back();
      ++i;
    } else {
      out.Text += c;
      ++i;
    }
  }
  return out;
}

}  // namespace tandor
