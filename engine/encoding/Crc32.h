#pragma once
// The package checksum: the reflected CRC-32 table of polynomial 0xEDB88320,
// started at 0 and without a final inversion ("abc" gives 0xCA6598D0).
// Packages rely on this exact variant; it is not the zlib CRC-32.
#include <cstddef>
#include <cstdint>

class TStream;

namespace tandor {

struct TPackageHeader;

uint32_t Crc32(uint32_t crc, const void* data, size_t count);

// CRC of the package that starts at start: of every byte after its 64-byte
// header when skipHeader is set, else of all its bytes. The stream position
// is kept.
uint32_t PackageCrc(TStream& stream, bool skipHeader, int64_t start = 0);

// Raises "Stream corrupted, bad CRC" (ErrorKind 1) when the header's CRC does
// not match the bytes after it; versions below 256 carry no CRC.
void CheckCrc(const TPackageHeader& header, TStream& stream, int64_t start = 0);

}  // namespace tandor
