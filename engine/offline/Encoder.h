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
class TEncoderSecrets;
class TEncoderPolicy;

inline constexpr size_t kEnvelopeSize = 29;
inline constexpr size_t kEnvelopeTextSize = 10;

class TEncoderLibrary {
 public:
  // Raises "Cannot load encoder library \"%s\"" (name) after logging the
  // loader's reason at level 3; a library without EncProcess is refused.
  TEncoderLibrary(TTandor& engine, const std::string& name);

  // EncProcess; false with the library's message in error on failure.
  // secret: the step's secret, passed as the transfer parameters.
  bool Process(bool encode, const std::string& params, TStream& input, TStream& output,
               const std::string& secret, std::string& error);

 private:
  std::unique_ptr<TPluginLibrary> library_;
  TEncProcess process_;
};

// The encoding chain before sending: encoders is a list separated by ","
// whose items are a name, optionally followed by "/" and parameters. Each
// item logs "Encoding: %s" and wraps the current stream in an envelope. An
// item that fails raises "Cannot load encoder library \"%s\"" or "Encoder
// error: \"%s\": \"%s\"": a package is never sent with fewer steps than
// configured, since a step left out may be its signature or encryption.
// Each library gets the secret of its step from secrets (none without).
// Returns the stream to send, at position 0 (the package itself when the
// list is empty).
std::unique_ptr<TStream> EncodePackage(TTandor& engine, std::unique_ptr<TStream> package,
                                       const std::string& encoders,
                                       const TEncoderSecrets* secrets = nullptr);

// Unwraps envelopes while the stream starts with the magic and byte 6 = 1,
// logging "Decoding: %s/%s". Raises "Cannot load encoder library \"%s\"" or
// "Encoder error: \"%s\": \"%s\"", and refuses the package (naming
// packageName when given) once all envelopes together produce more than the
// engine's MaxDecodedPackageSize. With a policy, an envelope naming an
// encoder the policy does not admit is refused before any library is
// loaded, every library gets the secret of its step, and the package must
// have passed through the policy's required encoders. Returns the plain
// package at position 0.
std::unique_ptr<TStream> DecodePackage(TTandor& engine, std::unique_ptr<TStream> stream,
                                       const TEncoderPolicy* policy = nullptr,
                                       const std::string& packageName = {});

}  // namespace tandor
