#pragma once
// Field values as the database writer assigns them to its statements and
// compares them with what the target holds.
#include <string>

#include "IBSQL.h"
#include "Variant.h"
#include "apply/ReplLogField.h"

namespace tandor {

// A key value assigned to a field: dates read from the text; an empty text
// is the empty string for a text field (as in the key conditions, which
// match it) and NULL for the others.
void SetKeyValue(TIBParam& p, const std::string& text);
// A field value: BLOBs and values of BLOB fields as their bytes, others as
// variants; absent values give NULL.
void SetFieldValue(TIBParam& p, const TReplLogField* v);

// Two values are equal when both are NULL, or both are not NULL and hold
// the same value: exact numbers digit for digit (a NUMERIC read back from a
// target and the same number logged as text may differ in trailing zeros
// only), a double with a double as its shortest text (so -0 and 0 differ),
// a double with another number when that number reads as this double (a
// scaled integer logged as a double), time stamps to the 1/10000 s, and
// everything else byte for byte. Only the padding of a CHAR target column
// (blanks, or zero bytes in OCTETS) is not part of the values. target is
// the target's column, when known.
bool ValuesEqual(const Variant& a, const Variant& b, const TColumnInfo* target);

}  // namespace tandor
