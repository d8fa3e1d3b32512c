/*
 * Converts text between UTF-8 and UTF-16 and encodes single field values into the package value
 * form and back. Text is held as UTF-8 in memory; on the wire it is UTF-8 or little-endian UTF-16
 * depending on the caller's flag, with a 1-, 2- or 4-byte length in front. A value is a letter
 * naming its form, the column's data type byte, then a payload whose size follows from the letter.
 * EncodeValue produces a value, ValueSize measures one without consuming it, and ReadValue parses
 * it back.
 */
#include "encoding/PackageValue.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "DateTime.h"
#include "core/TandorError.h"
#include "encoding/Magic.h"
#include "encoding/PackageIO.h"

namespace tandor {

// ------------------------------------------------------------ UTF-16

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Starts as the replacement character, which stays for stray continuation bytes, lead bytes
    // above 0xF7, sequences cut off by the end of the text and bad continuation bytes; each of
    // these advances one byte.
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6 || (c >> 4) == 14 || (c >> 3) == 30) {
      // The length comes from the lead byte's top bits: 110xxxxx is 2 bytes, 1110xxxx is 3, and
      // 11110xxx is 4.
      len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
      if (i + len <= text.size()) {
        // 0x7F >> len keeps the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3, and 0x07
        // for 4.
        cp = c & (0x7F >> len);
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
          const auto cc = static_cast<unsigned char>(text[i + k]);
          ok = ok && (cc >> 6) == 2;
          cp = cp << 6 | (cc & 0x3F);
        }
        if (!ok) {
          cp = 0xFFFD;
          len = 1;
        }
      } else {
        len = 1;
      }
    }
    i += len;
    // Code points above the BMP become a surrogate pair; U+1F600 leaves 0xF600 after the
    // subtraction, which gives 0xD83D and then 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    // A high surrogate followed by a low one joins into one code point; any other surrogate
    // becomes U+FFFD.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;  // unpaired surrogate
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

namespace {

std::string Utf16Bytes(const std::u16string& s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char16_t c : s) AppendLE<uint16_t>(out, c);
  return out;
}

std::u16string Utf16FromBytes(const std::string& bytes) {
  std::u16string out(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i) out[i] = FromLE<uint16_t>(bytes.data() + 2 * i);
  return out;
}

void WriteLength(TStream& s, int lengthBytes, size_t n) {
  if (lengthBytes == 1) return WriteByte(s, static_cast<uint8_t>(n));
  if (lengthBytes == 2) return WriteLE<uint16_t>(s, static_cast<uint16_t>(n));
  WriteLE<int32_t>(s, static_cast<int32_t>(n));
}

int64_t ReadLength(TStream& s, int lengthBytes) {
  if (lengthBytes == 1) return ReadByte(s);
  if (lengthBytes == 2) return ReadLE<uint16_t>(s);
  const int32_t n = ReadLE<int32_t>(s);
  // Only the 4-byte form can go negative, and such a length is refused as a bad package instead of
  // being cast to a huge size.
  if (n < 0) BadPackage();
  return n;
}

// Payload text of 'C' and 'M' values and of strings: n counts bytes for
// UTF-8 and raw text, characters for UTF-16.
std::string ReadText(TStream& s, int64_t n, bool utf8, bool encoded) {
  // For UTF-16 the count is in 2-byte units, so 2n bytes are read and converted to UTF-8.
  if (!encoded || utf8) return ReadPackageBytes(s, static_cast<size_t>(n));
  return Utf16ToUtf8(Utf16FromBytes(ReadPackageBytes(s, static_cast<size_t>(n) * 2)));
}

}  // namespace

void WriteString(TStream& stream, const std::string& text, bool utf8, bool encoded,
                 int lengthBytes) {
  const size_t limit = lengthBytes == 1 ? 0xFF : lengthBytes == 2 ? 0xFFFF : 0x7FFFFFFF;
  std::string bytes;
  size_t count;
  // count is what the length field stores: bytes when raw or UTF-8, and UTF-16 units otherwise. So
  // "é" counts 2 as UTF-8 but 1 as UTF-16, which still writes 2 bytes.
  if (!encoded || utf8) {
    bytes = text;
    count = bytes.size();
  } else {
    const std::u16string wide = Utf8ToUtf16(text);
    bytes = Utf16Bytes(wide);
    count = wide.size();
  }
  // A cut key or value would name another row: refuse instead of truncating.
  if (count > limit)
    TandorError(fmt::format("Text of {} characters does not fit a package string of at most {}: "
                            "\"{}...\"",
                            count, limit, text.substr(0, 40)),
                ekError);
  WriteLength(stream, lengthBytes, count);
  stream.Write(bytes);
}

std::string ReadString(TStream& stream, int lengthBytes, bool utf8, bool encoded) {
  return ReadText(stream, ReadLength(stream, lengthBytes), utf8, encoded);
}

// ------------------------------------------------------------ values

std::string EncodeExtended80(double value) {
  // Builds the 10-byte 80-bit extended form: a 64-bit mantissa with an explicit leading bit, then
  // a 15-bit exponent biased by 16383 and the sign bit; zero keeps both mantissa and exponent at
  // 0.
  uint64_t mantissa = 0;
  int exponent = 0;
  if (std::isnan(value)) {
    exponent = 0x7FFF;
    mantissa = 0xC000000000000000ull;
  } else if (std::isinf(value)) {
    exponent = 0x7FFF;
    mantissa = 0x8000000000000000ull;
  } else if (value != 0) {
    int e = 0;
    const double m = std::frexp(std::fabs(value), &e);  // m in [0.5, 1): exact in 64 bits
    // Scaling m by 2^64 sets the top mantissa bit. For 1.0, m is 0.5 and e is 1, giving mantissa
    // 0x8000000000000000 and exponent 16383.
    mantissa = static_cast<uint64_t>(std::ldexp(m, 64));
    exponent = e - 1 + 16383;
  }
  std::string out;
  AppendLE<uint64_t>(out, mantissa);
  // The sign comes from signbit, so -0.0 and negative infinity keep their sign.
  AppendLE<uint16_t>(out, static_cast<uint16_t>(exponent | (std::signbit(value) ? 0x8000 : 0)));
  return out;
}

double DecodeExtended80(const char* b) {
  const uint64_t mantissa = FromLE<uint64_t>(b);
  const uint16_t se = FromLE<uint16_t>(b + 8);
  const bool negative = se & 0x8000;
  const int exponent = se & 0x7FFF;
  double v;
  if (exponent == 0x7FFF) {
    // When the exponent is all ones, a mantissa with no bits below the leading one is infinity and
    // anything else is NaN.
    v = (mantissa << 1) == 0 ? std::numeric_limits<double>::infinity()
                             : std::numeric_limits<double>::quiet_NaN();
  } else {
    // The value is the mantissa times 2^(exponent - 16383 - 63), so 2^63 with exponent 16383 gives
    // 1.0. The 64-bit mantissa rounds to the 53 bits a double holds.
    v = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
  }
  return negative ? -v : v;
}

namespace {

// The stamp forms hold milliseconds; Firebird keeps 1/10000 s.
bool HasSubMilliseconds(TDateTime value) { return DecodeDateTime(value).Fraction % 10 != 0; }

// Text of a time or date-time that the server reads back into a column of
// that type: "hh:nn:ss.zzzz" for a time, "yyyy-mm-dd hh:nn:ss.zzzz" else.
std::string ExactStampText(TDateTime value, uint8_t dataType) {
  const std::string text = DateTimeToIsoText(value);
  return dataType == fdTime ? text.substr(11) : text;
}

}  // namespace

bool ReadStampText(const std::string& text, uint8_t dataType, TDateTime& value) {
  // A bare time gets a fixed date in front so the date-time parser accepts it; any type other than
  // time, date or date-time is not a stamp and returns false.
  if (dataType == fdTime) return TryParseDateTime("1899-12-30 " + text, value);
  if (dataType == fdDate || dataType == fdDateTime) return TryParseDateTime(text, value);
  return false;
}

std::string EncodeValue(const Variant& value, uint8_t dataType) {
  std::string out;
  auto head = [&](char letter, uint8_t type) {
    out += letter;
    out += static_cast<char>(type);
  };
  auto counted = [&](char letter, const std::string& bytes) {
    // The counted forms are the letter, the data type, a 4-byte byte count, then the bytes as
    // given.
    head(letter, dataType);
    AppendLE<int32_t>(out, static_cast<int32_t>(bytes.size()));
    out += bytes;
  };
  auto bcd = [&](const std::string& text) {
    if (text.size() > 255)
      TandorError(fmt::format("BCD value \"{}...\" is too long", text.substr(0, 40)), ekError);
    // The type byte is always fdBCD here, also when a decimal from an fdFloat column takes this
    // path.
    head('H', fdBCD);
    out += static_cast<char>(text.size());
    out += text;
  };
  // Values whose fixed form would round them travel as text: every reader
  // takes 'H' and 'C' as strings, which the server converts exactly into a
  // column of the value's type.
  if (value.IsUnassigned()) {
    // ' ' marks an absent value and 'N' a null; each is two bytes, letter and type, with no
    // payload.
    head(' ', dataType);
  } else if (value.IsNull()) {
    head('N', dataType);
  } else {
    switch (dataType) {
      case fdString:
        counted('C', value.AsString());
        break;
      case fdMemo:
        counted('M', value.AsString());
        break;
      case fdBCD:
        bcd(value.AsString());
        break;
      case fdSmallint:
      case fdInteger:
      case 4:  // word
        head('I', dataType);
        AppendLE<int32_t>(out, value.AsInteger());
        break;
      case fdLargeint:
        head('J', dataType);
        AppendLE<int64_t>(out, value.AsInt64());
        break;
      case fdFloat:
        // A NUMERIC or DECIMAL with more than four decimals is a scaled
        // integer of up to 18 digits, more than a double holds.
        if (value.Is<Decimal>()) {
          bcd(value.AsString());
          break;
        }
        head('F', dataType);
        out += EncodeExtended80(value.AsDouble());
        break;
      case fdDate:
        head('D', dataType);
        out += EncodeStamp(value.AsDateTime()).substr(0, 4);
        break;
      case fdTime:
      case fdDateTime: {
        const TDateTime stamp = value.AsDateTime();
        // A fraction that is not a whole millisecond, such as 1234 ten-thousandths, cannot fit the
        // stamp form and travels as text; 1230 still fits.
        if (HasSubMilliseconds(stamp)) {
          counted('C', ExactStampText(stamp, dataType));
        } else if (dataType == fdTime) {
          head('T', dataType);
          out += EncodeStamp(stamp).substr(4, 5);
        } else {
          head('S', dataType);
          out += EncodeStamp(stamp);
        }
        break;
      }
      default:
        counted('O', value.AsString());
        break;  // BLOB, Boolean, unknown
    }
  }
  return out;
}

void WriteValue(TStream& stream, const Variant& value, uint8_t dataType) {
  stream.Write(EncodeValue(value, dataType));
}

void WriteAbsentValue(TStream& stream, uint8_t dataType) {
  WriteByte(stream, ' ');
  WriteByte(stream, dataType);
}

int64_t ValueSize(TStream& stream, bool utf8) {
  const int64_t start = stream.Position();
  const char letter = static_cast<char>(ReadByte(stream));
  ReadByte(stream);  // data type
  int64_t size;
  switch (letter) {
    case ' ':
    case 'N':
      // Sizes include the two head bytes, so 'I' is 2 + 4, 'T' is 2 + 5, 'S' is 2 + 9 and 'F' is 2
      // + 10.
      size = 2;
      break;
    case 'B':
      size = 3;
      break;
    case 'D':
    case 'I':
      size = 6;
      break;
    case 'T':
      size = 7;
      break;
    case 'J':
      size = 10;
      break;
    case 'S':
      size = 11;
      break;
    case 'F':
      size = 12;
      break;
    case 'H':
      size = 3 + ReadByte(stream);
      break;
    case 'O':
      size = 6 + ReadLength(stream, 4);
      break;
    case 'C':
    case 'M':
      // The count is in bytes for UTF-8 and in UTF-16 units otherwise, so a non-UTF-8 length of 5
      // gives 6 + 10 = 16.
      size = 6 + ReadLength(stream, 4) * (utf8 ? 1 : 2);
      break;
    default:
      BadPackage();
  }
  // The measured size must fit in the stream from the value's start; the position is then put back
  // so the caller can skip or read the value.
  if (size > stream.Size() - start) BadPackage();
  stream.SetPosition(start);
  return size;
}

Variant ReadValue(TStream& stream, bool utf8) {
  uint8_t dataType;
  return ReadValue(stream, utf8, dataType);
}

Variant ReadValue(TStream& stream, bool utf8, uint8_t& dataType) {
  const char letter = static_cast<char>(ReadByte(stream));
  dataType = ReadByte(stream);
  char b[10];
  switch (letter) {
    case ' ':
      return Variant();
    case 'N':
      return Variant::MakeNull();
    case 'C':
    case 'M':
      return Variant(ReadText(stream, ReadLength(stream, 4), utf8, true));
    case 'O':
      return Variant(ReadPackageBytes(stream, static_cast<size_t>(ReadLength(stream, 4))));
    case 'H':
      // 'H' values come back as their digit text, not as a number.
      return Variant(ReadPackageBytes(stream, ReadByte(stream)));
    case 'B':
      return Variant(ReadByte(stream) != 0);
    case 'I':
      return Variant(ReadLE<int32_t>(stream));
    // Kept as a 64-bit integer: a double would change values above 2^53.
    case 'J':
      return Variant(ReadLE<int64_t>(stream));
    case 'F':
      ReadPackageBytes(stream, b, 10);
      return Variant(DecodeExtended80(b));
    case 'D':
      ReadPackageBytes(stream, b, 4);
      return Variant(DecodeStampDate(b));
    case 'T':
      ReadPackageBytes(stream, b, 5);
      return Variant(DecodeStampTime(b));
    case 'S':
      ReadPackageBytes(stream, b, 9);
      return Variant(DecodeStamp(b));
    default:
      BadPackage();
  }
}

}  // namespace tandor
