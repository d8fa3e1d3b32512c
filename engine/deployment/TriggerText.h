#pragma once
// Texts of the capture triggers generated per replicated relation: trigger
// names, type classes of logged fields, key expressions, the macros of the
// logging condition and the complete trigger bodies. Pure text, no database.
#include <cstddef>
#include <string>
#include <vector>

namespace tandor {

// One logged field: quoted in the text, its configuration id and the letter
// of its type class (S, I, D, T, M, B; N is never logged).
struct TTriggerField {
  std::string Name;
  int FieldId = 0;
  char Letter = 'N';
};

// Everything a relation's triggers are made of.
struct TTriggerInput {
  int Dialect = 3;
  std::string Prefix;        // object prefix P of the source database
  std::string RelationName;  // as in the source database
  int SchemaId = 0, GroupId = 0, RelationId = 0;
  int KeyLength = 255;
  std::vector<std::string> KeyFields;  // class 1, in field-id order
  // Per key field: a floating-point column, whose key text comes from the
  // DOUBLE_TO_KEY function (the server's own text loses digits).
  std::vector<bool> FloatKeys;
  std::vector<TTriggerField> Fields;  // logged fields
  bool Wipe = false;                  // OPTIONS bit 0
  std::string Condition;              // RELATIONS.CONDITION
};

// Bytes of the relation name that trigger names carry.
inline constexpr size_t kTriggerNamePartBytes = 10;

// At most maxBytes bytes of a UTF-8 text, never ending inside a character.
std::string Utf8Prefix(const std::string& text, size_t maxBytes);

// "TG_%s_%s%s_%d_%d_%d": operation letter, P, the first 10 bytes of the
// relation name cut back to whole characters (so an ASCII name gives its
// first 10 characters), schema, group and relation id. The ids at the end
// keep the names of different relations apart.
std::string TriggerNameText(const std::string& prefix, char operationLetter,
                            const std::string& relationName, int schemaId, int groupId,
                            int relationId);

// Raises, naming the relation, when one of its capture trigger names is
// longer than the server's 31-byte identifiers.
void CheckTriggerNames(const std::string& prefix, const std::string& relationName, int schemaId,
                       int groupId, int relationId);

// Type class letter of a source column from its type name, scale and
// sub-type. 64-bit integers go into the text class 'S', which keeps every
// digit of any scale.
char TypeClassLetter(const std::string& typeName, int scale, int subType);
// Conversion function of a class letter ("" for M and B and N).
std::string ConversionFunction(char letter);

// Key fields of one context (NEW or OLD) joined by the run-time separator;
// fields marked in floatKeys pass through the function floatToKey.
std::string KeyExpression(int dialect, const std::vector<std::string>& keyFields,
                          const std::string& context, const std::vector<bool>& floatKeys = {},
                          const std::string& floatToKey = {});

// The condition macros rewritten for one operation ('I', 'U' or 'D').
std::string ExpandConditionMacros(const std::string& condition, char operation);
// Leading "DECLARE VARIABLE ...;" statements and the code after them.
struct TConditionParts {
  std::vector<std::string> Declarations;
  std::string Code;
};
TConditionParts SplitCondition(const std::string& condition);

// The default character set of a source database and one key field of a
// relation, as the system tables describe them.
struct TKeyTextDatabase {
  int CharSetId = 0;  // 0 NONE
  int BytesPerCharacter = 1;
  std::string CharSetName = "NONE";
};
struct TKeyTextField {
  std::string Name;
  int Type = 0;  // RDB$FIELD_TYPE
  int Scale = 0;
  int CharSetId = 0;
  int CharLength = 0;  // characters of a text field
  int ByteLength = 0;
  std::string CharSetName;
};
// Why the key text of a relation cannot be captured (a text field of a
// character set that the database's key columns cannot hold unchanged, or a
// key text longer than keyLength characters); empty when it can.
std::string KeyTextProblem(const std::string& relation, const TKeyTextDatabase& database,
                           const std::vector<TKeyTextField>& fields, int keyLength);

// Full trigger bodies (for CreateObject of kind 2) for 'I', 'U' or 'D'.
std::string ReplicationTriggerText(const TTriggerInput& in, char operation);
std::string HistoryTriggerText(const TTriggerInput& in, char operation);

}  // namespace tandor
