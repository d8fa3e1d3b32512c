#pragma once
// Little-endian integers and exact reads on package streams. Every read
// that runs past the end of a package raises "Bad package" (ErrorKind 1),
// so a truncated package is refused instead of being read as garbage.
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "core/TandorError.h"
#include "logging/Stream.h"

namespace tandor {

[[noreturn]] inline void BadPackage() { TandorError("Bad package", ekConflict); }

inline void ReadPackageBytes(TStream& s, void* data, size_t count) {
  if (count == 0) return;
  if (s.Read(data, count) != count) BadPackage();
}

inline std::string ReadPackageBytes(TStream& s, size_t count) {
  // Refuse lengths the stream cannot hold before allocating for them.
  if (static_cast<int64_t>(count) > s.Size() - s.Position()) BadPackage();
  std::string out(count, '\0');
  ReadPackageBytes(s, out.data(), count);
  return out;
}

template <class T>
void AppendLE(std::string& out, T value) {
  static_assert(std::is_integral_v<T>);
  using U = std::make_unsigned_t<T>;
  auto u = static_cast<U>(value);
  for (size_t i = 0; i < sizeof(T); ++i) {
    out += static_cast<char>(u & 0xFF);
    u = static_cast<U>(u >> 8);
  }
}

template <class T>
T FromLE(const char* bytes) {
  static_assert(std::is_integral_v<T>);
  using U = std::make_unsigned_t<T>;
  U u = 0;
  for (size_t i = sizeof(T); i-- > 0;)
    u = static_cast<U>((u << 8) | static_cast<unsigned char>(bytes[i]));
  return static_cast<T>(u);
}

template <class T>
void WriteLE(TStream& s, T value) {
  std::string bytes;
  AppendLE(bytes, value);
  s.Write(bytes);
}

template <class T>
T ReadLE(TStream& s) {
  char bytes[sizeof(T)];
  ReadPackageBytes(s, bytes, sizeof(T));
  return FromLE<T>(bytes);
}

inline void WriteByte(TStream& s, uint8_t b) { s.Write(&b, 1); }
inline uint8_t ReadByte(TStream& s) { return ReadLE<uint8_t>(s); }

// Moves the position forward by count bytes, which must exist.
inline void SkipPackageBytes(TStream& s, int64_t count) {
  if (count < 0 || count > s.Size() - s.Position()) BadPackage();
  s.SetPosition(s.Position() + count);
}

}  // namespace tandor
