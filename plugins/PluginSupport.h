#pragma once
// Helpers shared by the plug-ins built with Tandor: stream calls and
// copying texts into caller buffers.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "TandorPlugin.h"

namespace tandor::plugin {

// Copies text, cut to fit, zero-terminated; false when there is no room.
inline bool CopyText(const std::string& text, char* buffer, int32_t bufSize) {
  if (!buffer || bufSize <= 0) return false;
  const size_t n = std::min(text.size(), static_cast<size_t>(bufSize - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return true;
}

inline int64_t StreamRead(TandorStream* s, void* buffer, int64_t count) {
  const int64_t n = s->read(s->context, buffer, count);
  if (n < 0) throw std::runtime_error("Cannot read the package stream");
  return n;
}

inline void StreamWrite(TandorStream* s, const void* buffer, int64_t count) {
  if (count > 0 && s->write(s->context, buffer, count) != count)
    throw std::runtime_error("Cannot write the package stream");
}

inline std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

}  // namespace tandor::plugin
