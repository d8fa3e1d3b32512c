/*
 * Reads the secrets of encoder steps and applies the receiving side's rules to encoder envelopes.
 * TEncoderSecrets maps a step's name and key id to a value name, reads that value through the
 * engine's variable lookup, and unscrambles it when needed. TEncoderPolicy builds its required and
 * allowed lists once, at construction. DecodePackage calls Admit for each envelope before loading
 * its library, and CheckPassed once after unwrapping. DecodeReceivedPackage wraps that decoding
 * and reports every refusal under the package's name.
 */
#include "offline/EncoderPolicy.h"

#include <fmt/printf.h>

#include <algorithm>

#include "core/Tandor.h"
#include "logging/Stream.h"
#include "offline/Encoder.h"
#include "text/Trim.h"

namespace tandor {

namespace {

std::string UpperAscii(std::string s) {
  // Only ASCII letters change; all other bytes are kept as they are.
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool Contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

bool IsPlainIdentifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::vector<std::string> EncoderNames(const std::string& encoders) {
  std::vector<std::string> names;
  for (const std::string& raw : TTandor::SplitString(encoders, ',')) {
    const std::string item = text::Trim(raw);
    if (item.empty()) continue;
    names.push_back(text::Trim(item.substr(0, item.find('/'))));
  }
  return names;
}

// ------------------------------------------------------------- secrets

TEncoderSecrets::TEncoderSecrets(TTandor& engine, TIBDatabase* db, std::string prefix)
    : engine_(engine), db_(db), prefix_(std::move(prefix)) {}

std::string TEncoderSecrets::ValueName(const std::string& encoder, const std::string& keyId) {
  // "aes" with the key id "k1" gives AES_KEY_K1, and with no key id AES_KEY. A name or key id
  // containing any other character gives an empty name, and so no secret.
  if (!IsPlainIdentifier(encoder) || (!keyId.empty() && !IsPlainIdentifier(keyId))) return {};
  return UpperAscii(encoder + "_KEY" + (keyId.empty() ? "" : "_" + keyId));
}

std::string TEncoderSecrets::Find(const std::string& encoder, const std::string& keyId) const {
  const std::string name = ValueName(encoder, keyId);
  if (name.empty()) return {};
  const std::string stored = engine_.GetVariable(name, "", prefix_, db_);
  // A value that is not scrambled is returned as stored, an empty one included.
  if (!TTandor::IsScrambled(stored)) return stored;
  std::string plain = TTandor::ScramblePassword(stored, false);
  if (plain.empty())
    TandorError(fmt::sprintf("The value %s is scrambled but cannot be unscrambled", name), ekError);
  return plain;
}

// -------------------------------------------------------------- policy

TEncoderPolicy::TEncoderPolicy(TTandor& engine, TIBDatabase* db, const std::string& prefix,
                               int32_t schemaId, int32_t groupId, const std::string& ownEncoders)
    : secrets_(engine, db, prefix) {
  const std::string groupValue = fmt::sprintf("OFFREQUIRE_%d_%d", schemaId, groupId);
  // The group's own value comes first; only when it is empty does the general OFFREQUIRE apply.
  // requiredFrom_ records which one was used, so messages can name it.
  std::string list = engine.GetVariable(groupValue, "", prefix, db);
  requiredFrom_ = groupValue;
  if (list.empty()) {
    list = engine.GetVariable("OFFREQUIRE", "", prefix, db);
    requiredFrom_ = "OFFREQUIRE";
  }
  for (const std::string& raw : TTandor::SplitString(engine.Expand(list, db, prefix), ',')) {
    const std::string name = text::Trim(raw);
    if (name.empty()) continue;
    if (!IsPlainIdentifier(name))
      TandorError(fmt::sprintf("Bad encoder name \"%s\" in %s: letters, digits and \"_\" only",
                               name, requiredFrom_),
                  ekError);
    // Duplicates are dropped and the first order is kept.
    if (!Contains(required_, name)) required_.push_back(name);
  }
  allowed_ = required_;
  // Own encoders that are not plain identifiers are skipped, so such a name is never admitted.
  for (const std::string& name : EncoderNames(ownEncoders))
    if (IsPlainIdentifier(name) && !Contains(allowed_, name)) allowed_.push_back(name);
}

void TEncoderPolicy::Admit(const std::string& encoder) const {
  // The identifier test comes first, so a name with other characters never matches a list entry.
  if (IsPlainIdentifier(encoder) && Contains(allowed_, encoder)) return;
  // The name comes from the package, so it is escaped before it enters the message.
  TandorError(fmt::sprintf("encoder \"%s\" is not one this side names (OFFENCODER, %s)",
                           TTandor::EscapeLogValue(encoder), requiredFrom_),
              ekConflict);
}

void TEncoderPolicy::CheckPassed(const std::vector<std::string>& passed) const {
  // Only presence is checked; the order and repetition of the passed steps do not matter. The
  // first missing required name is raised.
  for (const std::string& name : required_)
    if (!Contains(passed, name))
      TandorError(
          fmt::sprintf("it has not passed through encoder \"%s\" (%s)", name, requiredFrom_),
          ekConflict);
}

std::unique_ptr<TStream> DecodeReceivedPackage(TTandor& engine, std::unique_ptr<TStream> stream,
                                               const TEncoderPolicy& policy,
                                               const std::string& name) {
  try {
    // No package name is passed, so a size refusal reads "Package refused: ..."; the 17 characters
    // of that prefix are cut below so that the package is not named twice.
    return DecodePackage(engine, std::move(stream), &policy);
  } catch (const ETandorError& e) {
    // Database errors (a lost connection while a secret is looked up) pass
    // unchanged: the operation decides about those.
    std::string_view reason = e.what();
    if (reason.starts_with("Package refused: ")) reason.remove_prefix(17);
    TandorError(fmt::sprintf("Package \"%s\" refused: %s", name, std::string(reason)), ekConflict);
  }
}

}  // namespace tandor
