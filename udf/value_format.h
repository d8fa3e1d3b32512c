#pragma once
// Layout of the values that the conversion functions store in BLOBs.
//
// Strings are stored as their bytes, nothing added, so a text BLOB written by
// other means reads back as the same string. Integers, doubles and time
// stamps are stored as a tagged record: a zero byte (never the first byte of
// a stored string, which cannot contain one), a type letter, and the value in
// little-endian byte order:
//
//   0x00 'I' int32                              6 bytes
//   0x00 'D' IEEE-754 binary64 bit pattern     10 bytes
//   0x00 'T' ISC_DATE int32, ISC_TIME uint32   10 bytes
//
// A decoder accepts only a record of exactly its own length and letter; any
// other content is foreign and yields no value.
#include <ibase.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tandor::udf {

inline constexpr std::byte kTagLead{0};
inline constexpr char kIntegerTag = 'I';
inline constexpr char kDoubleTag = 'D';
inline constexpr char kTimeStampTag = 'T';
inline constexpr std::size_t kIntegerRecordSize = 6;
inline constexpr std::size_t kDoubleRecordSize = 10;
inline constexpr std::size_t kTimeStampRecordSize = 10;

// Units of ISC_TIME in one day (1/10000 s).
inline constexpr ISC_ULONG kTimeUnitsPerDay = 864'000'000u;

std::array<std::byte, kIntegerRecordSize> EncodeInteger(std::int32_t value);
std::array<std::byte, kDoubleRecordSize> EncodeDouble(double value);
std::array<std::byte, kTimeStampRecordSize> EncodeTimeStamp(const ISC_TIMESTAMP& value);

std::optional<std::int32_t> DecodeInteger(std::span<const std::byte> data);
std::optional<double> DecodeDouble(std::span<const std::byte> data);
// Also rejects a time of day outside one day, which no engine value has.
std::optional<ISC_TIMESTAMP> DecodeTimeStamp(std::span<const std::byte> data);

// Shortest decimal text that reads back as exactly this double.
std::string FormatKeyDouble(double value);

}  // namespace tandor::udf
