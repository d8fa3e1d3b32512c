#pragma once
// Reading a column of the configuration database as the editor uses it.
#include "IBSQL.h"
#include "Variant.h"

namespace tandor::manager {

// The field's value; a CHAR value without the padding a multi-byte
// character set adds: Firebird pads CHAR(n) to n times the set's widest
// character in bytes, so a CHAR(1) "Y" of a UTF8 column comes as "Y   ".
// The blanks past n bytes are that padding; those within stay, as a
// single-byte set gives them.
Variant FieldValue(const TIBField& field);

// The widest character of a Firebird character set in bytes (1 for the
// single-byte sets and unknown ids).
int MaxBytesPerCharacter(unsigned charSetId);

}  // namespace tandor::manager
