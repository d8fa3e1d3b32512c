/*
 * Computes the package checksum. A 256-entry table built at compile time drives a byte-at-a-time
 * CRC, and PackageCrc feeds a stream to it in 64 KiB chunks, chaining each result into the next
 * call.
 */
#include "encoding/Crc32.h"

#include <array>

#include "core/TandorError.h"
#include "encoding/Magic.h"
#include "logging/Stream.h"

namespace tandor {

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

}  // namespace

uint32_t Crc32(uint32_t crc, const void* data, size_t count) {
  const auto* p = static_cast<const unsigned char*>(data);
  // The running value is passed in and returned without inversion, so two calls on "ab" and then
  // "c" give the same result as one call on "abc".
  for (size_t i = 0; i < count; ++i) crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint32_t PackageCrc(TStream& stream, bool skipHeader, int64_t start) {
  const int64_t saved = stream.Position();
  // Reads to the end of the stream, not a fixed package length.
  stream.SetPosition(start + (skipHeader ? static_cast<int64_t>(kPackageHeaderSize) : 0));
  uint32_t crc = 0;
  char buf[65536];
  for (;;) {
    const size_t n = stream.Read(buf, sizeof buf);
    if (n == 0) break;
    crc = Crc32(crc, buf, n);
  }
  stream.SetPosition(saved);
  return crc;
}

void CheckCrc(const TPackageHeader& header, TStream& stream, int64_t start) {
  if (header.Version < 256) return;
  if (PackageCrc(stream, true, start) != header.Crc)
    TandorError("Stream corrupted, bad CRC", ekConflict);
}

}  // namespace tandor
