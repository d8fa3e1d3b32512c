#pragma once
// The secrets of encoder steps, and what a receiving side accepts of the
// encoder envelopes of a package.
//
// Secrets: an encoder step "name/keyid" (key id empty or a plain
// identifier) has its secret under the value NAME_KEY_KEYID, or NAME_KEY
// without a key id, looked up like a macro variable: settings (Environment),
// the ENVIRONMENT table of the side's database and of the configuration, the
// process variable "TANDOR_" + name. It may be stored scrambled like a
// password. The library gets it as its transfer parameters; it never goes
// into a package, a message or a log.
//
// Receiving: a package may name only encoders that the receiving side's own
// configuration names, in its OFFENCODER or in its list of required
// encoders, so that no other library is ever loaded for it; and it must have
// passed through every required encoder. The required list is the value
// OFFREQUIRE_<SCHEMAID>_<GROUPID>, else OFFREQUIRE: names separated by ",".
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TStream;

namespace tandor {

class TIBDatabase;
class TTandor;

// Letters, digits and "_", at least one.
bool IsPlainIdentifier(std::string_view text);

class TEncoderSecrets {
 public:
  // db and prefix: the side's replicated database (may be null).
  TEncoderSecrets(TTandor& engine, TIBDatabase* db, std::string prefix);

  // NAME_KEY or NAME_KEY_KEYID upper-cased; empty when the name or the key
  // id is no plain identifier (such a step has no secret).
  static std::string ValueName(const std::string& encoder, const std::string& keyId);
  // The usable secret of a step; empty when none is held. Raises
  // ETandorError naming the value (not its text) when it is scrambled but
  // cannot be unscrambled.
  std::string Find(const std::string& encoder, const std::string& keyId) const;

 private:
  TTandor& engine_;
  TIBDatabase* db_;
  std::string prefix_;
};

class TEncoderPolicy {
 public:
  // The receiving side of schemaId, groupId; ownEncoders its OFFENCODER,
  // macros expanded. Raises ETandorError for a required list with an item
  // that is no plain identifier.
  TEncoderPolicy(TTandor& engine, TIBDatabase* db, const std::string& prefix, int32_t schemaId,
                 int32_t groupId, const std::string& ownEncoders);

  // Raises ETandorError (kind 1) when the encoder named in an envelope is
  // not one this side names.
  void Admit(const std::string& encoder) const;
  // Raises ETandorError (kind 1) when passed (the encoders a package was
  // unwrapped from) lacks a required one.
  void CheckPassed(const std::vector<std::string>& passed) const;

  const TEncoderSecrets& Secrets() const { return secrets_; }
  const std::vector<std::string>& Required() const { return required_; }
  const std::vector<std::string>& Allowed() const { return allowed_; }

 private:
  TEncoderSecrets secrets_;
  std::vector<std::string> allowed_, required_;
  std::string requiredFrom_;  // the value that gave the required list
};

// DecodePackage under the policy, for the package received as name: a
// refusal and every decoding error is raised as "Package \"%s\" refused: %s"
// (kind 1), naming the package.
std::unique_ptr<TStream> DecodeReceivedPackage(TTandor& engine, std::unique_ptr<TStream> stream,
                                               const TEncoderPolicy& policy,
                                               const std::string& name);

// The names of an encoder list ("name/params,..."), in order.
std::vector<std::string> EncoderNames(const std::string& encoders);

}  // namespace tandor
