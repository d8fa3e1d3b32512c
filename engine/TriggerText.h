#pragma once
// Texts of the capture triggers generated per replicated relation: trigger
// names, type classes of logged fields, key expressions, the macros of the
// logging condition and the complete trigger bodies. Pure text, no database.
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
  std::vector<TTriggerField> Fields;   // logged fields
  bool Wipe = false;                   // OPTIONS bit 0
  std::string Condition;               // RELATIONS.CONDITION
};

// "TG_%s_%s%s_%d_%d_%d": operation letter, P, first 10 characters of the
// relation name, schema, group and relation id.
std::string TriggerNameText(const std::string& prefix, char operationLetter,
                            const std::string& relationName, int schemaId, int groupId,
                            int relationId);

// Type class letter of a source column from its type name, scale and
// sub-type. 64-bit integers go into the text class 'S', which keeps every
// digit of any scale.
char TypeClassLetter(const std::string& typeName, int scale, int subType);
// Conversion function of a class letter ("" for M and B and N).
std::string ConversionFunction(char letter);

// Key fields of one context (NEW or OLD) joined by the run-time separator.
std::string KeyExpression(int dialect, const std::vector<std::string>& keyFields,
                          const std::string& context);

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
