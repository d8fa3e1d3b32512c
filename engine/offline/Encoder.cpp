/*
 * Wraps a package in encoder envelopes before sending and unwraps them on receipt. TEncoderLibrary
 * loads one plugin and calls its EncProcess. EncodePackage runs the configured steps in list
 * order: each writes a 29-byte envelope head and the library's output into a new memory stream,
 * which becomes the next step's input. DecodePackage reverses this. It peels the outermost
 * envelope each round until the stream no longer starts with an envelope head, checks names
 * against an optional policy, and bounds the total decoded size.
 */
#include "offline/Encoder.h"

#include <fmt/printf.h>

#include <cstring>
#include <stdexcept>

#include "core/Tandor.h"
#include "encoding/Magic.h"
#include "encoding/PackageIO.h"
#include "logging/Stream.h"
#include "offline/EncoderPolicy.h"
#include "text/Trim.h"

namespace tandor {

TEncoderLibrary::TEncoderLibrary(TTandor& engine, const std::string& name) {
  try {
    // Any failure, whether loading the file or finding EncProcess, is logged with its reason and
    // replaced by one fixed message that callers recognise by its text.
    library_ = std::make_unique<TPluginLibrary>(PluginFileName("enc_", name));
    process_ = library_->Entry<TEncProcess>("EncProcess");
  } catch (const std::exception& e) {
    engine.LogError(e.what());
    TandorError(fmt::sprintf("Cannot load encoder library \"%s\"", name), ekError);
  }
}

bool TEncoderLibrary::Process(bool encode, const std::string& params, TStream& input,
                              TStream& output, const std::string& secret, std::string& error) {
  // The buffer is zeroed and the library may use 255 bytes of it; the last byte is forced to zero
  // afterwards, so error ends within the buffer even when the library fills it.
  char buf[256] = {};
  TStreamBridge in(input), out(output);
  const bool ok =
      process_(encode ? 1 : 0, params.c_str(), in.get(), out.get(), secret.c_str(), buf, 255) != 0;
  buf[255] = '\0';
  error = buf;
  return ok;
}

namespace {

void AppendShortText(std::string& out, const std::string& text) {
  // One length byte, the text, then zeros up to 10 text bytes: "zip" gives 3, z, i, p and seven
  // zeros, 11 bytes in all. The text must not be longer than 10 bytes.
  out += static_cast<char>(text.size());
  out += text;
  out.resize(out.size() + kEnvelopeTextSize - text.size(), '\0');
}

std::string ShortText(const char* bytes) {
  // The length byte is capped at 10, so a damaged byte never reads past the 11-byte field.
  const size_t n = std::min<size_t>(static_cast<unsigned char>(bytes[0]), kEnvelopeTextSize);
  return std::string(bytes + 1, n);
}

using text::Trim;

// A decoder's output, refused beyond a number of bytes (none when the limit
// is negative): a few kilobytes of nested compressed data may otherwise
// unpack into gigabytes.
class TBoundedMemoryStream : public TMemoryStream {
 public:
  explicit TBoundedMemoryStream(int64_t limit) : limit_(limit) {}
  using TMemoryStream::Write;
  void Write(const void* data, std::size_t count) override {
    // The test uses the position before the write: with limit 100, position 90 and 20 bytes to
    // write, the write is refused and nothing of it is stored.
    if (limit_ >= 0 && Position() + static_cast<int64_t>(count) > limit_) {
      exceeded_ = true;
      throw std::length_error("decoded package too large");
    }
    TMemoryStream::Write(data, count);
  }
  bool Exceeded() const { return exceeded_; }

 private:
  int64_t limit_;
  bool exceeded_ = false;
};

}  // namespace

std::unique_ptr<TStream> EncodePackage(TTandor& engine, std::unique_ptr<TStream> package,
                                       const std::string& encoders,
                                       const TEncoderSecrets* secrets) {
  for (const std::string& raw : TTandor::SplitString(encoders, ',')) {
    const std::string item = Trim(raw);
    if (item.empty()) continue;
    const size_t slash = item.find('/');
    const std::string name = Trim(item.substr(0, slash));
    // Only the whole item and the name are trimmed, so "zip / fast" gives the name zip and the
    // parameters " fast".
    const std::string params = slash == std::string::npos ? std::string() : item.substr(slash + 1);
    engine.LogInfo(fmt::sprintf("Encoding: %s", item));
    // The parameter text also serves as the key id of the step's secret.
    const std::string secret = secrets ? secrets->Find(name, params) : std::string();
    try {
      // The envelope keeps at most 10 characters of each: a longer name or
      // parameter text could not be decoded by the receiver.
      if (name.size() > kEnvelopeTextSize || params.size() > kEnvelopeTextSize)
        TandorError(fmt::sprintf("Encoder name and parameters are limited to %d characters each",
                                 kEnvelopeTextSize),
                    ekError);
      TEncoderLibrary library(engine, name);
      auto output = std::make_unique<TMemoryStream>();
      // Head layout: 4 magic bytes, a 2-byte little-endian version, flag byte 1 at offset 6, the
      // name at offset 7 and the parameters at offset 18, each field 11 bytes: 29 bytes in all.
      std::string head(kPackageMagic, 4);
      AppendLE<uint16_t>(head, kPackageVersion);
      head += '\1';
      AppendShortText(head, name);
      AppendShortText(head, params);
      output->Write(head);
      package->SetPosition(0);
      std::string error;
      if (!library.Process(true, params, *package, *output, secret, error))
        TandorError(fmt::sprintf("Encoder error: \"%s\": \"%s\"", name, error), ekError);
      // The previous stream is released here; the new one, at position 0, is the next step's
      // input.
      output->SetPosition(0);
      package = std::move(output);
    } catch (const std::exception& e) {
      // A step left out could be the package's signature or encryption:
      // the package is not sent without it.
      const std::string_view what = e.what();
      // Errors already in one of the two known forms pass unchanged; anything else thrown during
      // the step is reported as an encoder error naming the step.
      if (what.starts_with("Cannot load encoder library") || what.starts_with("Encoder error:"))
        throw;
      TandorError(fmt::sprintf("Encoder error: \"%s\": \"%s\"", name, e.what()), ekError);
    }
  }
  package->SetPosition(0);
  return package;
}

std::unique_ptr<TStream> DecodePackage(TTandor& engine, std::unique_ptr<TStream> stream,
                                       const TEncoderPolicy* policy,
                                       const std::string& packageName) {
  std::vector<std::string> passed;
  // The limit holds for all envelopes together: each one may only produce
  // what the ones before it left of the allowance.
  const int64_t limit = engine.MaxDecodedPackageSize;
  int64_t produced = 0;
  for (;;) {
    stream->SetPosition(0);
    std::string head(kEnvelopeSize, '\0');
    head.resize(stream->Read(head.data(), kEnvelopeSize));
    try {
      CheckMagic(head);
    } catch (const ETandorError&) {
      // Without the magic the stream is returned as it is.
      break;
    }
    // A byte 6 other than 1 marks a plain package, the end of the chain.
    if (head[6] != 1) break;
    if (head.size() < kEnvelopeSize) BadPackage();
    const std::string name = ShortText(head.data() + 7);
    const std::string params = ShortText(head.data() + 18);
    // Refused before anything of the envelope is used: no library is
    // loaded for a name this side does not know.
    if (policy) policy->Admit(name);
    engine.LogInfo(fmt::sprintf("Decoding: %s/%s", name, params));
    TEncoderLibrary library(engine, name);
    // Each envelope gets what is left of the allowance: with a 100 MB limit, a first step that
    // produces 60 MB leaves 40 MB for the second. A limit of 0 or less passes -1, no bound.
    auto output = std::make_unique<TBoundedMemoryStream>(limit > 0 ? limit - produced : -1);
    std::string error;
    const bool ok =
        library.Process(false, params, *stream, *output,
                        policy ? policy->Secrets().Find(name, params) : std::string(), error);
    // This test comes before the one on ok, so the size refusal is reported and not the library's
    // failure that the refused write causes.
    if (output->Exceeded()) {
      const std::string package =
          packageName.empty() ? "Package" : fmt::sprintf("Package \"%s\"", packageName);
      TandorError(fmt::sprintf("%s refused: decoding with \"%s\" gives more than %d bytes "
                               "(setting MaxPackageSizeMB)",
                               package, name, limit),
                  ekConflict);
    }
    if (!ok) TandorError(fmt::sprintf("Encoder error: \"%s\": \"%s\"", name, error), ekError);
    produced += output->Size();
    stream = std::move(output);
    // Names are collected outermost first, for the policy's check after the last envelope.
    passed.push_back(name);
  }
  if (policy) policy->CheckPassed(passed);
  stream->SetPosition(0);
  return stream;
}

}  // namespace tandor
