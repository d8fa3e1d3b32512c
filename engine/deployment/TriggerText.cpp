// Capture trigger texts. Lines end with CR LF; the final END has none.
#include "deployment/TriggerText.h"

#include <fmt/printf.h>

#include "core/Tandor.h"
#include "deployment/ReplObjectText.h"
#include "text/Case.h"
#include "text/Trim.h"

namespace tandor {

namespace {

// Treats blank, tab, CR and LF alike, so declarations and code that span lines or mix Windows and
// Unix line breaks are scanned the same way.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

using text::Trim;
using text::Upper;

// Maps the trigger letters I, U and D to SQL keywords; the same words are what KeepSection looks
// for in IF-macro lists.
const char* OperationName(char op) {
  switch (op) {
    case 'I':
      return "INSERT";
    case 'U':
      return "UPDATE";
    case 'D':
      return "DELETE";
    default:
      TandorError(fmt::sprintf("Unknown trigger operation '%c'", op), ekError);
  }
}

// Line breaks of user text become CR LF.
std::string CrLf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A CR directly followed by LF is skipped so that the LF alone emits the break; for example
    // "a\nb\rc\r\nd" becomes "a\r\nb\r\nc\r\nd", with each break written once.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' || text[i] == '\r')
      out += "\r\n";
    else
      out += text[i];
  }
  return out;
}

// Whether an IF-macro's list keeps its section for the operation.
bool KeepSection(const std::string& list, const std::string& op) {
  // The checks run in a fixed order: ALL keeps the section, then "!op" drops it, then a plain op
  // keeps it. For example, "!DELETE" is kept for UPDATE (it matches neither test, but it is a
  // negation of another operation) and dropped for DELETE.
  if (list.find("ALL") != std::string::npos) return true;
  if (list.find("!" + op) != std::string::npos) return false;
  if (list.find(op) != std::string::npos) return true;
  // When only other operations are negated, this operation counts as wanted. A list that names
  // neither this operation nor any negation drops the section.
  for (const char* negated : {"!DELETE", "!INSERT", "!UPDATE"})
    if (list.find(negated) != std::string::npos) return true;
  return false;
}

// Position of the next macro that starts an IF-section, npos when none.
size_t NextIfMacro(const std::string& text, size_t pos) {
  // Macros that are not IF macros are stepped over. An unclosed "{#" ends the search with npos,
  // just as when no macro is left.
  for (;;) {
    const size_t b = text.find("{#", pos);
    if (b == std::string::npos) return b;
    const size_t e = text.find("#}", b + 2);
    if (e == std::string::npos) return e;
    // rfind with start 0 is a prefix test, so only a macro whose trimmed, upper-cased text begins
    // with "IF " counts.
    if (Upper(Trim(text.substr(b + 2, e - b - 2))).rfind("IF ", 0) == 0) return b;
    pos = e + 2;
  }
}

// Skips blanks and line breaks; then matches a word without regard to case.
bool MatchWord(const std::string& s, size_t& pos, const std::string& word) {
  size_t p = pos;
  while (p < s.size() && IsSpace(s[p])) ++p;
  // When p reaches the end, the size difference is 0, not negative. The word must be passed in
  // upper case, because only the text is upper-cased.
  if (s.size() - p < word.size() || Upper(s.substr(p, word.size())) != word) return false;
  pos = p + word.size();
  return true;
}

// Each Line is ended with CR LF. The callers append the final END by hand so that the body ends
// without a line break.
struct Writer {
  std::string text;
  void Line(const std::string& line) { text += line + "\r\n"; }
};

// Value block: the field's value (or a NULL marker) in context ctx, mode m.
void ValueBlock(Writer& w, const std::string& indent, const std::string& fields,
                const std::string& f, const TTriggerField& field, const std::string& ctx, char mode,
                const std::string& conv) {
  // A NULL value is logged as a FIELD row with DATATYPE 'N' and no DATA. Otherwise DATATYPE is the
  // field's letter and DATA is the value run through conv.
  w.Line(indent + fmt::sprintf("IF (%s.%s IS NULL) THEN", ctx, f));
  w.Line(indent + fmt::sprintf("  INSERT INTO %s(SCHEMAID,SEQID,FIELDID,MODE,DATATYPE) VALUES "
                               "(:VAR$SCHEMAID,:VAR$ID,%d,'%c','N');",
                               fields, field.FieldId, mode));
  w.Line(indent + "ELSE");
  w.Line(indent + fmt::sprintf("  INSERT INTO %s(SCHEMAID,SEQID,FIELDID,MODE,DATATYPE,DATA) VALUES "
                               "(:VAR$SCHEMAID,:VAR$ID,%d,'%c','%c',%s(%s.%s));",
                               fields, field.FieldId, mode, field.Letter, conv, ctx, f));
}

// Change block: the old value of an update, only when it changed.
void ChangeBlock(Writer& w, const std::string& indent, const TReplObjectNames& n,
                 const std::string& f, const TTriggerField& field, const std::string& conv) {
  const std::string fields = n.Quoted("FIELD");
  // M and B fields are compared through CMP_BLOBS instead of with <>. Such a field counts as
  // changed when that call yields 0.
  const bool blob = field.Letter == 'M' || field.Letter == 'B';
  const std::string differs = blob
                                  ? fmt::sprintf("%s(NEW.%s,OLD.%s)=0", n.Quoted("CMP_BLOBS"), f, f)
                                  : fmt::sprintf("NEW.%s <> OLD.%s", f, f);
  // When both values are NULL, nothing is written. An old NULL gives an 'O' row of type 'N'. A
  // non-NULL old value is written only when the new one is NULL or differs, so an unchanged field
  // adds no 'O' row.
  w.Line(indent + fmt::sprintf("IF (NEW.%s IS NOT NULL OR OLD.%s IS NOT NULL) THEN", f, f));
  w.Line(indent + fmt::sprintf("  IF (OLD.%s IS NULL) THEN", f));
  w.Line(indent + fmt::sprintf("    INSERT INTO %s(SCHEMAID,SEQID,FIELDID,MODE,DATATYPE) VALUES "
                               "(:VAR$SCHEMAID,:VAR$ID,%d,'O','N');",
                               fields, field.FieldId));
  w.Line(indent + fmt::sprintf("  ELSE IF (NEW.%s IS NULL OR %s) THEN", f, differs));
  w.Line(indent +
         fmt::sprintf("    INSERT INTO %s(SCHEMAID,SEQID,FIELDID,MODE,DATATYPE,DATA) VALUES "
                      "(:VAR$SCHEMAID,:VAR$ID,%d,'O','%c',%s(OLD.%s));",
                      fields, field.FieldId, field.Letter, conv, f));
}

// Conversion function of a field, quoted for the database. Text values go
// into the BLOB as they are: the engine copies a string of any character set
// into a binary BLOB byte for byte, where a string argument of an external
// function would be transliterated, cut at a zero byte and limited in length.
std::string Converter(const TReplObjectNames& n, char letter) {
  // With an empty converter, the "%s(%s.%s)" pattern in the value blocks yields a plain
  // parenthesised column such as (NEW.X). The text bytes then reach DATA without a function call.
  if (letter == 'S') return {};
  const std::string f = ConversionFunction(letter);
  // M and B, like N, get an empty name from ConversionFunction, so BLOBs are copied as they are.
  return f.empty() ? f : n.Quoted(f);
}

}  // namespace

// Cuts at maxBytes, then moves the cut back to the lead byte of a character that would be split.
// Example: for "abcé" (5 bytes) and maxBytes 4, text[4] is a continuation byte, end becomes 3, and
// the result is "abc".
std::string Utf8Prefix(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t end = maxBytes;
  // Step back over continuation bytes (10xxxxxx) to the start of the
  // character that does not fit.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string TriggerNameText(const std::string& prefix, char operationLetter,
                            const std::string& relationName, int schemaId, int groupId,
                            int relationId) {
  // Example: prefix "R$", op 'I', relation ORDERS, ids 1, 2 and 3 give "TG_I_R$ORDERS_1_2_3". Only
  // the relation part is cut, so long prefixes or ids can still exceed the limit.
  return fmt::sprintf("TG_%c_%s%s_%d_%d_%d", operationLetter, prefix,
                      Utf8Prefix(relationName, kTriggerNamePartBytes), schemaId, groupId,
                      relationId);
}

void CheckTriggerNames(const std::string& prefix, const std::string& relationName, int schemaId,
                       int groupId, int relationId) {
  constexpr size_t kMaxIdentifier = 31;  // bytes
  // Builds the name for each of I, U and D and reports the first one that is longer than the
  // 31-byte identifier limit.
  for (const char op : {'I', 'U', 'D'}) {
    const std::string name =
        TriggerNameText(prefix, op, relationName, schemaId, groupId, relationId);
    if (name.size() > kMaxIdentifier)
      TandorError(
          fmt::sprintf(
              "Trigger name \"%s\" for relation \"%s\" is longer than %d bytes; shorten the "
              "object prefix or the ids of schema %d, group %d, relation %d",
              name, relationName, static_cast<int>(kMaxIdentifier), schemaId, groupId, relationId),
          ekConflict);
  }
}

char TypeClassLetter(const std::string& typeName, int scale, int subType) {
  // INT64 is classed as 'S', the same as text types, so its values take the string path.
  if (typeName == "TEXT" || typeName == "VARYING" || typeName == "CSTRING") return 'S';
  if (typeName == "INT64") return 'S';
  // A SHORT or LONG with a negative scale holds a scaled decimal value and is logged as 'D'. With
  // scale 0 or above, it is logged as 'I'.
  if (typeName == "SHORT" || typeName == "LONG") return scale < 0 ? 'D' : 'I';
  if (typeName == "DOUBLE" || typeName == "FLOAT") return 'D';
  if (typeName == "DATE" || typeName == "TIME" || typeName == "TIMESTAMP") return 'T';
  // Subtype 1 gives 'M' and any other subtype gives 'B'. Unknown type names give 'N', whose fields
  // the triggers skip.
  if (typeName == "BLOB") return subType == 1 ? 'M' : 'B';
  return 'N';
}

std::string ConversionFunction(char letter) {
  switch (letter) {
    case 'S':
      return "STRING_TO_BLOB";
    case 'I':
      return "INTEGER_TO_BLOB";
    case 'D':
      return "DOUBLE_TO_BLOB";
    case 'T':
      return "TIMESTAMP_TO_BLOB";
    // An empty result means no conversion: the value is stored as it is, or, for 'N', not at all.
    default:
      return "";
  }
}

std::string KeyExpression(int dialect, const std::vector<std::string>& keyFields,
                          const std::string& context, const std::vector<bool>& floatKeys,
                          const std::string& floatToKey) {
  std::string out;
  for (size_t i = 0; i < keyFields.size(); ++i) {
    // Keys are joined with the runtime separator from CONFIG. Example: fields A and B with
    // floatKeys {false,true} give NEW.A||VAR$SEPARATOR||DOUBLE_TO_KEY(NEW.B), with names quoted as
    // QuoteIdent returns them.
    if (i) out += "||VAR$SEPARATOR||";
    const std::string field = context + "." + TTandor::QuoteIdent(dialect, keyFields[i]);
    // A floatKeys list shorter than keyFields counts the remaining keys as not float.
    out += i < floatKeys.size() && floatKeys[i] ? floatToKey + "(" + field + ")" : field;
  }
  return out;
}

std::string ExpandConditionMacros(const std::string& condition, char operation) {
  // Also rejects an unknown operation letter before any text is scanned.
  const std::string op = OperationName(operation);
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t b = condition.find("{#", pos);
    if (b == std::string::npos) {
      out += condition.substr(pos);
      break;
    }
    out += condition.substr(pos, b - pos);
    const size_t e = condition.find("#}", b + 2);
    if (e == std::string::npos) break;  // an unclosed macro drops the rest
    // Macro names are trimmed and upper-cased, so "{# cxo #}" works. Macros other than CXO, CXN
    // and IF produce no text.
    const std::string macro = Upper(Trim(condition.substr(b + 2, e - b - 2)));
    pos = e + 2;
    // CXO gives NEW for an insert and OLD otherwise. CXN gives OLD for a delete and NEW otherwise,
    // so each refers to a row that exists for the operation.
    if (macro == "CXO") {
      out += operation == 'I' ? "NEW" : "OLD";
    } else if (macro == "CXN") {
      out += operation == 'D' ? "OLD" : "NEW";
    } else if (macro.rfind("IF ", 0) == 0 && !KeepSection(macro.substr(3), op)) {
      // A dropped section ends at the next IF macro, which the loop then reads as usual. With no
      // further IF macro, the rest of the condition is dropped. A kept IF macro leaves no text of
      // its own.
      pos = NextIfMacro(condition, pos);
      if (pos == std::string::npos) break;
    }
  }
  return out;
}

// Peels off leading "DECLARE VARIABLE ...;" statements until the first statement of another kind.
// Everything from there on is Code.
TConditionParts SplitCondition(const std::string& condition) {
  TConditionParts parts;
  size_t pos = 0;
  for (;;) {
    size_t p = pos;
    // DECLARE must be followed directly by a blank or line break, so "DECLAREVARIABLE" is not
    // taken as a declaration.
    if (!MatchWord(condition, p, "DECLARE") || p >= condition.size() || !IsSpace(condition[p]) ||
        !MatchWord(condition, p, "VARIABLE"))
      break;
    const size_t end = condition.find(';', p);
    if (end == std::string::npos) break;
    // Each declaration is trimmed and keeps its semicolon, ready to be written as one line after
    // the fixed declarations.
    parts.Declarations.push_back(Trim(condition.substr(pos, end + 1 - pos)));
    pos = end + 1;
  }
  parts.Code = condition.substr(pos);
  return parts;
}

namespace {

// Declarations, then the code, of the condition rewritten for op.
TConditionParts PreparedCondition(const std::string& condition, char op) {
  // Macros are expanded before the split, so IF sections may also add or drop declarations.
  TConditionParts parts = SplitCondition(ExpandConditionMacros(condition, op));
  for (auto& d : parts.Declarations) d = CrLf(d);
  // Keep the code's own indentation; only empty lines around it go.
  const std::string code = text::TrimRight(CrLf(parts.Code), text::kWhitespace);
  // first becomes the position after the last LF in the leading whitespace. For "\r\n\r\n    X" it
  // is 4, which keeps the indentation "    X".
  size_t first = 0;
  for (size_t i = 0; i < code.size() && IsSpace(code[i]); ++i)
    if (code[i] == '\n') first = i + 1;
  // A condition that is only whitespace leaves Code empty, which the triggers mark with the "no
  // RELATION.CONDITION" comment.
  parts.Code = Trim(code).empty() ? std::string() : code.substr(first);
  return parts;
}

// The key expressions need at least one key field; without one, the key variables would be
// assigned nothing.
void CheckKeys(const TTriggerInput& in) {
  if (in.KeyFields.empty())
    TandorError(fmt::sprintf("No primary key for \"%s\"", in.RelationName), ekError);
}

}  // namespace

std::string ReplicationTriggerText(const TTriggerInput& in, char op) {
  CheckKeys(in);
  const TReplObjectNames n(in.Dialect, in.Prefix);
  const TConditionParts cond = PreparedCondition(in.Condition, op);
  Writer w;
  w.Line("FOR " + TTandor::QuoteIdent(in.Dialect, in.RelationName));
  // Deletes fire BEFORE the row is removed and inserts and updates fire AFTER. Both use position
  // 32767.
  w.Line(fmt::sprintf("ACTIVE %s %s POSITION 32767", op == 'D' ? "BEFORE" : "AFTER",
                      OperationName(op)));
  w.Line("AS");
  w.Line("DECLARE VARIABLE VAR$SEPARATOR CHAR(1);");
  w.Line(fmt::sprintf("DECLARE VARIABLE VAR$OLDPKEY VARCHAR(%d);", in.KeyLength));
  w.Line(fmt::sprintf("DECLARE VARIABLE VAR$NEWPKEY VARCHAR(%d);", in.KeyLength));
  w.Line("DECLARE VARIABLE VAR$ID INTEGER;");
  w.Line("DECLARE VARIABLE VAR$COND INTEGER;");
  w.Line("DECLARE VARIABLE VAR$SCHEMAID INTEGER;");
  w.Line("DECLARE VARIABLE VAR$RELATIONID INTEGER;");
  w.Line("DECLARE VARIABLE VAR$GROUPID INTEGER;");
  w.Line("DECLARE VARIABLE VAR$DBMASK INTEGER;");
  w.Line("DECLARE VARIABLE VAR$RELATIONNAME VARCHAR(100);");
  w.Line("DECLARE VARIABLE VAR$OPER CHAR(1);");
  w.Line("DECLARE VARIABLE VAR$DISABLED CHAR(1);");
  w.Line("DECLARE VARIABLE VAR$REPLUSER CHAR(31);");
  for (const auto& d : cond.Declarations) w.Line(d);
  w.Line("BEGIN");
  w.Line(
      "  SELECT SCHEMAID,RELATIONID,GROUPID,DBMASK,SEPARATOR,DISABLED,RELATIONNAME,REPLUSER FROM " +
      n.Quoted("CONFIG"));
  w.Line(fmt::sprintf("  WHERE SCHEMAID=%d AND GROUPID=%d AND RELATIONID=%d", in.SchemaId,
                      in.GroupId, in.RelationId));
  w.Line(
      "  INTO VAR$SCHEMAID,VAR$RELATIONID,VAR$GROUPID,VAR$DBMASK,VAR$SEPARATOR,VAR$DISABLED,VAR$"
      "RELATIONNAME,VAR$REPLUSER;");
  // Changes made by the REPLUSER named in CONFIG are not logged, and neither are changes to
  // relations whose DISABLED flag is not 'N'.
  w.Line("  IF (USER <> VAR$REPLUSER) THEN");
  w.Line("  BEGIN");
  w.Line(fmt::sprintf("    VAR$OPER='%c';", op));
  w.Line("    IF (VAR$DISABLED = 'N') THEN");
  w.Line("    BEGIN");
  // The condition code can veto the change by setting VAR$COND to 0 or less. Logging happens only
  // while it stays above 0.
  w.Line("      VAR$COND = 1;");
  // NEWPKEY is set for inserts and updates, and OLDPKEY for updates and deletes. The key that does
  // not apply stays NULL in the LOG row.
  if (op != 'D')
    w.Line("      VAR$NEWPKEY=" +
           KeyExpression(in.Dialect, in.KeyFields, "NEW", in.FloatKeys, n.Quoted("DOUBLE_TO_KEY")) +
           ";");
  if (op != 'I')
    w.Line("      VAR$OLDPKEY=" +
           KeyExpression(in.Dialect, in.KeyFields, "OLD", in.FloatKeys, n.Quoted("DOUBLE_TO_KEY")) +
           ";");
  w.Line(cond.Code.empty() ? "      /* no RELATION.CONDITION */"
                           : "      /* RELATION.CONDITION */");
  if (!cond.Code.empty()) w.Line(cond.Code);
  w.Line("      IF (VAR$COND>0) THEN");
  w.Line("      BEGIN");
  // With Wipe set, a delete first removes every LOG and MAN entry of the same relation whose new
  // or old key equals the deleted key. Only the delete itself then remains queued.
  if (op == 'D' && in.Wipe) {
    const char* where =
        "        WHERE SCHEMAID=:VAR$SCHEMAID AND GROUPID=:VAR$GROUPID AND "
        "RELATIONID=:VAR$RELATIONID AND (NEWPKEY=:VAR$OLDPKEY OR OLDPKEY=:VAR$OLDPKEY);";
    w.Line("        DELETE FROM " + n.Quoted("LOG"));
    w.Line(where);
    w.Line("        DELETE FROM " + n.Quoted("MAN"));
    w.Line(where);
  }
  // Each LOG row gets its SEQID from GEN_SEQID, and its FIELD rows are tied to it through :VAR$ID
  // and :VAR$SCHEMAID.
  w.Line("        VAR$ID = GEN_ID(" + n.Quoted("GEN_SEQID") + ",1);");
  w.Line("        INSERT INTO " + n.Quoted("LOG") +
         "(SEQID,SCHEMAID,GROUPID,DBMASK,RELATIONID,REPLTYPE,OLDPKEY,NEWPKEY)");
  w.Line(
      "        "
      "VALUES(:VAR$ID,:VAR$SCHEMAID,:VAR$GROUPID,:VAR$DBMASK,:VAR$RELATIONID,:VAR$OPER,:VAR$"
      "OLDPKEY,:VAR$NEWPKEY);");
  const std::string fields = n.Quoted("FIELD");
  for (const auto& field : in.Fields) {
    if (field.Letter == 'N') continue;
    const std::string f = TTandor::QuoteIdent(in.Dialect, field.Name);
    const std::string conv = Converter(n, field.Letter);
    // An update writes the old value when it changed, followed by the new value. A delete writes
    // only old values and an insert only new ones.
    if (op == 'U') ChangeBlock(w, "        ", n, f, field, conv);
    if (op == 'D')
      ValueBlock(w, "        ", fields, f, field, "OLD", 'O', conv);
    else
      ValueBlock(w, "        ", fields, f, field, "NEW", 'N', conv);
  }
  w.Line("      END");
  w.Line("    END");
  w.Line("  END");
  return w.text + "END";
}

// Records a HISTORY row per change, using the same CONFIG lookup, keys and condition as the
// replication trigger. It does not check REPLUSER or DBMASK.
std::string HistoryTriggerText(const TTriggerInput& in, char op) {
  CheckKeys(in);
  const TReplObjectNames n(in.Dialect, in.Prefix);
  const TConditionParts cond = PreparedCondition(in.Condition, op);
  Writer w;
  w.Line("FOR " + TTandor::QuoteIdent(in.Dialect, in.RelationName));
  // Unlike the replication trigger, the history trigger also fires AFTER deletes.
  w.Line(fmt::sprintf("ACTIVE AFTER %s POSITION 32767", OperationName(op)));
  w.Line("AS");
  w.Line("DECLARE VARIABLE VAR$SEPARATOR CHAR(1);");
  w.Line(fmt::sprintf("DECLARE VARIABLE VAR$OLDPKEY VARCHAR(%d);", in.KeyLength));
  w.Line(fmt::sprintf("DECLARE VARIABLE VAR$NEWPKEY VARCHAR(%d);", in.KeyLength));
  w.Line("DECLARE VARIABLE VAR$ID INTEGER;");
  w.Line("DECLARE VARIABLE VAR$COND INTEGER;");
  w.Line("DECLARE VARIABLE VAR$SCHEMAID INTEGER;");
  w.Line("DECLARE VARIABLE VAR$RELATIONID INTEGER;");
  w.Line("DECLARE VARIABLE VAR$GROUPID INTEGER;");
  w.Line("DECLARE VARIABLE VAR$RELATIONNAME VARCHAR(100);");
  w.Line("DECLARE VARIABLE VAR$OPER CHAR(1);");
  w.Line("DECLARE VARIABLE VAR$DISABLED CHAR(1);");
  for (const auto& d : cond.Declarations) w.Line(d);
  w.Line("BEGIN");
  w.Line(fmt::sprintf("  VAR$OPER='%c';", op));
  w.Line("  SELECT SCHEMAID,RELATIONID,GROUPID,SEPARATOR,DISABLED,RELATIONNAME FROM " +
         n.Quoted("CONFIG"));
  w.Line(fmt::sprintf("  WHERE SCHEMAID=%d AND GROUPID=%d AND RELATIONID=%d", in.SchemaId,
                      in.GroupId, in.RelationId));
  w.Line(
      "  INTO "
      "VAR$SCHEMAID,VAR$RELATIONID,VAR$GROUPID,VAR$SEPARATOR,VAR$DISABLED,VAR$RELATIONNAME;");
  w.Line("  IF (VAR$DISABLED = 'N') THEN");
  w.Line("  BEGIN");
  if (op != 'D')
    w.Line("    VAR$NEWPKEY=" +
           KeyExpression(in.Dialect, in.KeyFields, "NEW", in.FloatKeys, n.Quoted("DOUBLE_TO_KEY")) +
           ";");
  if (op != 'I')
    w.Line("    VAR$OLDPKEY=" +
           KeyExpression(in.Dialect, in.KeyFields, "OLD", in.FloatKeys, n.Quoted("DOUBLE_TO_KEY")) +
           ";");
  // Here the condition runs after the keys are set, so condition code may read VAR$NEWPKEY and
  // VAR$OLDPKEY.
  w.Line("    VAR$COND = 1;");
  w.Line(cond.Code.empty() ? "    /* no RELATION.CONDITION */" : "    /* RELATION.CONDITION */");
  if (!cond.Code.empty()) w.Line(cond.Code);
  w.Line("    IF (VAR$COND>0) THEN");
  w.Line("    BEGIN");
  w.Line("      VAR$ID = GEN_ID(" + n.Quoted("GEN_SEQID") + ",1);");
  w.Line("      INSERT INTO " + n.Quoted("HISTORY") +
         "(SEQID,SCHEMAID,GROUPID,RELATIONID,VERTYPE,NEWPKEY,OLDPKEY)");
  w.Line(
      "      "
      "VALUES(:VAR$ID,:VAR$SCHEMAID,:VAR$GROUPID,:VAR$RELATIONID,:VAR$OPER,:VAR$NEWPKEY,:VAR$"
      "OLDPKEY);");
  const std::string fields = n.Quoted("FIELD");
  for (const auto& field : in.Fields) {
    // Inserts record no field values in history. Deletes record every old value and updates only
    // the old values that changed.
    if (field.Letter == 'N' || op == 'I') continue;
    const std::string f = TTandor::QuoteIdent(in.Dialect, field.Name);
    const std::string conv = Converter(n, field.Letter);
    if (op == 'U')
      ChangeBlock(w, "      ", n, f, field, conv);
    else
      ValueBlock(w, "      ", fields, f, field, "OLD", 'O', conv);
  }
  w.Line("    END");
  w.Line("  END");
  // The final END is appended without a line break, as for the replication trigger.
  return w.text + "END";
}

}  // namespace tandor
