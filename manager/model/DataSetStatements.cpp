/*
 * Turns the stored statement lines of an editor data set into the statements that run. Table
 * markers become quoted, prefixed names; the select gets the grid's ORDER BY; and a refresh
 * variant of the select is built that picks one row by the key condition held in the second line
 * of the delete statement.
 */
#include "DataSetStatements.h"

#include "SortOrder.h"
#include "core/Tandor.h"

namespace tandor::manager {

namespace {

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  // The search resumes after the inserted text, so a replacement that itself contains what is not
  // replaced again.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

}  // namespace

std::string JoinLines(const TLines& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string ResolveTableMarkers(std::string text, int dialect, const std::string& prefix) {
  static const std::string kMarker = "/*$*/\"";
  for (auto at = text.find(kMarker); at != std::string::npos; at = text.find(kMarker, at)) {
    const auto nameStart = at + kMarker.size();
    const auto quote = text.find('"', nameStart);
    if (quote == std::string::npos) break;  // an unterminated marker stays as written
    const std::string name = text.substr(nameStart, quote - nameStart);
    const std::string ident = TTandor::QuoteIdent(dialect, prefix + name);
    text.replace(at, quote + 1 - at, ident);
    // The search resumes after the inserted identifier, so its quotes are not rescanned.
    at += ident.size();
  }
  return text;
}

TLines ResolveTableMarkers(TLines lines, int dialect, const std::string& prefix) {
  for (auto& l : lines) l = ResolveTableMarkers(l, dialect, prefix);
  return lines;
}

TPreparedStatements PrepareStatements(const TLines& select, const TLines& del, const TLines& modify,
                                      int dialect, const std::string& prefix,
                                      const std::string& sortString,
                                      const std::string& sortExpressions) {
  TPreparedStatements out;
  std::string sel = ResolveTableMarkers(JoinLines(select), dialect, prefix);
  out.Delete = ResolveTableMarkers(del, dialect, prefix);
  out.Modify = ResolveTableMarkers(modify, dialect, prefix);
  // Refresh is copied before the ORDER BY is cut, so it keeps whatever the stored select has after
  // that marker.
  out.Refresh = sel;

  static const std::string kOrderBy = "/*ORDER BY*/";
  const auto orderAt = sel.find(kOrderBy);
  if (orderAt != std::string::npos) {
    sel.erase(orderAt + kOrderBy.size());
    const std::string list = OrderByList(sortString, sortExpressions);
    if (!list.empty()) sel += " ORDER BY " + list;
  }
  out.Select = sel;

  ReplaceAll(out.Refresh, "/*WHERE*/", "WHERE 1=1 ");
  if (out.Delete.size() > 1) {
    ReplaceAll(out.Refresh, "/*PRIMARY*/", "AND " + out.Delete[1]);
    if (out.Delete[0] == "/*") out.Delete.clear();
  }
  return out;
}

}  // namespace tandor::manager
