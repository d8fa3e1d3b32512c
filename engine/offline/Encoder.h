#pragma once
// Encoder libraries ("enc_" + name + ".150.so") and the envelope of encoded
// packages. An encoded package starts with a 29-byte head: the package
// magic, the version, byte 6 = 1, then the encoder's name and parameters as
// short strings (length byte and up to 10 characters, zero-padded to 11
// bytes); the encoder's output follows. Encoded packages may be encoded
// again; decoding unwraps until a plain package appears.
#include <memory>
#include <string>

#include "offline/PluginLibrary.h"

class TStream;

namespace tandor {

class TTandor;

inline constexpr size_t kEnvelopeSize = 29;
inline constexpr size_t kEnvelopeTextSize = 10;

class TEncoderLibrary {
 public:
  // Raises "Cannot load encoder library \"%s\"" (name) after logging the
  // loader's reason at level 3; a library without EncProcess is refused.
  TEncoderLibrary(TTandor& engine, const std::string& name);

  // EncProcess; false with the library's message in error on failure.
  bool Process(bool encode, const std::string& params, TStream& input, TStream& output,
               const std::string& transferParams, std::string& error);

 private:
  std::unique_ptr<TPluginLibrary> library_;
  TEncProcess process_;
};

// The encoding chain before sending: encoders is a list separated by ","
// whose items are a name, optionally followed by "/" and parameters. Each
// item logs "Encoding: %s" and wraps the current stream in an envelope; an
// item that fails logs "Cannot load encoder library \"%s\"" or "Encoder
// error: \"%s\": \"%s\"" at level 3 and is left out. Returns the stream to
// send, at position 0 (package itself when no item applied).
std::unique_ptr<TStream> EncodePackage(TTandor& engine, std::unique_ptr<TStream> package,
                                       const std::string& encoders,
                                       const std::string& transferParams);

// Unwraps envelopes while the stream starts with the magic and byte 6 = 1,
// logging "Decoding: %s/%s". Raises "Cannot load encoder library \"%s\"" or
// "Encoder error: \"%s\": \"%s\"", and refuses the package (naming
// packageName when given) once all envelopes together produce more than the
// engine's MaxDecodedPackageSize. Returns the plain package at position 0.
std::unique_ptr<TStream> DecodePackage(TTandor& engine, std::unique_ptr<TStream> stream,
                                       const std::string& packageName = {});

}  // namespace tandor
