#pragma once
// Strings and encoded field values inside package blocks.
//
// A string is a length prefix of 1 or 2 bytes and its characters: UTF-8
// with the prefix counting bytes, or UTF-16LE with the prefix counting
// characters (code units), by the record's UTF-8 flag; "raw" strings are
// 8-bit bytes counted in bytes. Text inside the engine is UTF-8.
//
// An encoded value is a head of type letter and data type (field-type
// ordinal) and a payload by letter:
//   ' ' absent, 'N' NULL: none        'I' int32        'J' int64
//   'C' string, 'M' memo: 4-byte length, UTF-8 or UTF-16 by the flag
//   'O' raw bytes, 4-byte length      'H' BCD as raw text, 1-byte length
//   'F' 10-byte x87 extended float    'B' 1 byte (read only)
//   'D' date (4 stamp bytes), 'T' time (5 stamp bytes), 'S' 9-byte stamp
// Values that these forms would round are written as text instead: scaled
// integers with more than four decimals as 'H' (data type BCD), times and
// date-times with a sub-millisecond part as 'C' with their own data type
// ("hh:nn:ss.zzzz", "yyyy-mm-dd hh:nn:ss.zzzz"). Readers of any version take
// both as strings; ReadStampText turns such a text back into its value.
#include <cstdint>
#include <string>

#include "Variant.h"
#include "encoding/FieldType.h"

class TStream;

namespace tandor {

// Raises ETandorError when the text does not fit the length prefix.
void WriteString(TStream& stream, const std::string& text, bool utf8, bool encoded,
                 int lengthBytes);
std::string ReadString(TStream& stream, int lengthBytes, bool utf8, bool encoded);

// Packages and conflict reports are written with UTF-8 strings only.
std::string EncodeValue(const Variant& value, uint8_t dataType);
void WriteValue(TStream& stream, const Variant& value, uint8_t dataType);
// The absent value with an explicit data type.
void WriteAbsentValue(TStream& stream, uint8_t dataType);

// Size (head included) of the encoded value at the stream position; the
// position is kept. "Bad package" for an unknown letter or a value that
// runs past the end of the stream.
int64_t ValueSize(TStream& stream, bool utf8);
// Reads one value: Unassigned for ' ', Null for 'N', a string for 'C', 'M',
// 'O' and 'H', a Boolean for 'B', an integer for 'I', a 64-bit integer for
// 'J', a double for 'F', a date-time for 'D', 'T' and 'S'.
Variant ReadValue(TStream& stream, bool utf8);
Variant ReadValue(TStream& stream, bool utf8, uint8_t& dataType);

// A time or date-time written as 'C' text (see above); false when the text
// is not of that form.
bool ReadStampText(const std::string& text, uint8_t dataType, TDateTime& value);

// The x87 80-bit extended format, independent of the compiler's long double.
std::string EncodeExtended80(double value);
double DecodeExtended80(const char* bytes);  // REQUIRES: 10 bytes

std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);

}  // namespace tandor
