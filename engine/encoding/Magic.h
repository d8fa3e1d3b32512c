#pragma once
// The 64-byte head of an offline package and its time stamp form.
//
//   0  4  magic "TNDR"          28  9  creation time (stamp form)
//   4  2  version (257)         37  4  CRC-32 of every byte after the head
//   6  1  envelope flag         41  4  TRANSFERID of the previous data
//   7  4  SCHEMAID                     package to the same target and
//  11  4  TRANSFERID                   group (0: none known)
//  15  1  kind 'S' / 'T'        45 19  zero
//  16  4  source DBID
//  20  4  target DBID
//  24  4  GROUPID
//
// Envelope flag: 0 a plain package, 1 the rest is an encoder envelope;
// anything else is not a package. A reader that ignores the previous
// TRANSFERID still reads the head as before.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Variant.h"

class TStream;

namespace tandor {

inline constexpr size_t kPackageHeaderSize = 64;
inline constexpr uint16_t kPackageVersion = 257;
inline constexpr char kPackageMagic[] = "TNDR";

struct TPackageHeader {
  uint16_t Version = kPackageVersion;
  uint8_t Envelope = 0;
  int32_t SchemaId = 0;
  int32_t TransferId = 0;
  char Kind = 'S';  // 'S' data package, 'T' acknowledgement package
  int32_t SourceDBId = 0;
  int32_t TargetDBId = 0;
  int32_t GroupId = 0;
  TDateTime Stamp;
  uint32_t Crc = 0;
  // Data packages: the one the target must have processed first.
  int32_t PreviousId = 0;

  std::string Encode() const;
  // REQUIRES: bytes passed CheckMagic and hold 64 bytes.
  static TPackageHeader Decode(const std::string& bytes);
};

// Raises "Bad offline package magic number" (ErrorKind 1) unless the bytes
// start with the magic and byte 6 is 0 or 1.
void CheckMagic(const std::string& header);

// Reads the 64 bytes at the stream position and checks the magic; a package
// shorter than a header fails the magic check too.
TPackageHeader ReadPackageHeader(TStream& stream);
void WritePackageHeader(TStream& stream, const TPackageHeader& header);

// Time stamp form: nine bytes of two BCD digits each (century, year, month,
// day, hour, minute, second, ms / 100, ms % 100). A value of 1.0 or less is
// a time without date and gets zero date bytes. Decoding takes the date from
// the first four bytes and the time from the last five; a part that is not
// a valid date or time counts as 0.
std::string EncodeStamp(TDateTime value);
TDateTime DecodeStamp(const char* bytes);  // REQUIRES: 9 bytes
// The date part (first four bytes) and the time part (last five) alone.
TDateTime DecodeStampDate(const char* bytes);
TDateTime DecodeStampTime(const char* bytes);

}  // namespace tandor
