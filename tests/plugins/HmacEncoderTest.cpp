// The signing encoder enc_hmac and the rules of a receiving side, with the
// real libraries of the build's plug-in folder and deliberately broken
// packages.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "EngineFixture.h"
#include "ErrorOf.h"
#include "TestBed.h"
#include "encoding/Magic.h"
#include "offline/Encoder.h"
#include "offline/EncoderPolicy.h"
#include "offline/PluginLibrary.h"

namespace tandor::test {
namespace {

namespace fs = std::filesystem;

const char* kSecret1 = "correct horse battery staple";
const char* kSecret2 = "another secret of the other key";

std::string SamplePackage() {
  TPackageHeader h;
  h.SchemaId = 1;
  h.TransferId = 7;
  std::string bytes = h.Encode();
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>('a' + i % 23);
  return bytes;
}

const std::string& Bytes(const std::unique_ptr<TStream>& s) {
  return dynamic_cast<TMemoryStream&>(*s).Data();
}

class HmacEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPluginFolder(TANDOR_PLUGIN_DIR);
    engine_.DBLog = &log_;
    engine_.SetEnvironment({std::string("HMAC_KEY_K1=") + kSecret1,
                            std::string("HMAC_KEY_K2=") + kSecret2, "OFFREQUIRE=hmac"});
  }
  void TearDown() override { SetPluginFolder(""); }

  // The package through encoders, with the secrets engine holds.
  std::string Encode(TTandor& engine, const std::string& plain, const std::string& encoders) {
    const TEncoderSecrets secrets(engine, nullptr, "");
    return Bytes(EncodePackage(engine, std::make_unique<TMemoryStream>(plain), encoders, &secrets));
  }
  std::string Encode(const std::string& plain, const std::string& encoders) {
    return Encode(engine_, plain, encoders);
  }
  // Decoded by a receiver whose own OFFENCODER is ownEncoders.
  std::string Decode(const std::string& bytes, const std::string& ownEncoders = "") {
    const TEncoderPolicy policy(engine_, nullptr, "", 1, 1, ownEncoders);
    return Bytes(DecodePackage(engine_, std::make_unique<TMemoryStream>(bytes), &policy));
  }

  CapturingLogger log_;
  TTandor engine_;
};

TEST_F(HmacEncoderTest, SignsIntoAnEnvelopeAndVerifies) {
  const std::string plain = SamplePackage();
  const std::string signed1 = Encode(plain, "hmac/k1");
  // Head, the package unchanged, a 32-byte signature; the key id is the
  // only trace of the secret.
  EXPECT_EQ(signed1.substr(0, 29), std::string("TNDR\x01\x01\x01"
                                               "\x04hmac\0\0\0\0\0\0"
                                               "\x02k1\0\0\0\0\0\0\0\0",
                                               29));
  ASSERT_EQ(signed1.size(), 29 + plain.size() + 32);
  EXPECT_EQ(signed1.substr(29, plain.size()), plain);
  EXPECT_EQ(signed1.find(kSecret1), std::string::npos);
  EXPECT_EQ(Decode(signed1), plain);
  EXPECT_NE(Encode(plain, "hmac/k2"), signed1) << "another key signs differently";

  // A secret stored scrambled signs as the plain one does.
  TTandor scrambled;
  scrambled.SetEnvironment({"HMAC_KEY_K1=" + TTandor::ScramblePassword(kSecret1, true)});
  EXPECT_EQ(Encode(scrambled, plain, "hmac/k1"), signed1);

  // With compression, in both orders.
  for (const char* chain : {"zlib,hmac/k1", "hmac/k2,zlib/9"}) {
    SCOPED_TRACE(chain);
    EXPECT_EQ(Decode(Encode(plain, chain), "zlib"), plain);
  }
  EXPECT_EQ(log_.Text().find(kSecret1), std::string::npos);
  EXPECT_EQ(log_.Text().find(kSecret2), std::string::npos);
}

// Every damage is refused with the library's message; nothing decodes.
TEST_F(HmacEncoderTest, BrokenPackagesAreRefused) {
  const std::string plain = SamplePackage();
  const std::string good = Encode(plain, "hmac/k1");
  TTandor stranger;
  stranger.SetEnvironment({"HMAC_KEY_K1=a secret nobody shares here"});
  const std::string bad =
      "Encoder error: \"hmac\": \"Bad signature: the package was changed, or "
      "signed with another secret than the one of key \"";
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  auto changed = [&](size_t at) {
    std::string b = good;
    b[at] = static_cast<char>(b[at] ^ 0x01);
    return b;
  };
  auto keyId = [&](const std::string& id) {
    std::string b = good;
    b[18] = static_cast<char>(id.size());
    b.replace(19, id.size(), id);
    return b;
  };
  const Case cases[] = {
      {"one byte of the package", changed(29 + 100), bad + "k1\"\""},
      {"one byte of the signature", changed(good.size() - 1), bad + "k1\"\""},
      {"signature cut off", good.substr(0, good.size() - 32), bad + "k1\"\""},
      {"nothing but the head", good.substr(0, 29 + 31),
       "Encoder error: \"hmac\": \"The package carries no signature\""},
      {"signed with another secret", Encode(stranger, plain, "hmac/k1"), bad + "k1\"\""},
      {"key id changed to another known key", keyId("k2"), bad + "k2\"\""},
      {"key id of a key this side does not hold", keyId("k3"),
       "Encoder error: \"hmac\": \"No secret for key \"k3\" (the value HMAC_KEY_K3)\""},
      {"key id that is no identifier", keyId("k-1"),
       "Encoder error: \"hmac\": \"Bad key id \"k-1\" (up to 10 letters, digits or \"_\")\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf([&] { Decode(c.bytes); }), c.message);
  }
  EXPECT_EQ(log_.Text().find(kSecret1), std::string::npos);
}

// A sender without a usable secret sends nothing instead of an unsigned
// package; the messages name the value to set, never a secret.
TEST_F(HmacEncoderTest, SigningWithoutAUsableSecretFails) {
  engine_.SetEnvironment({"HMAC_KEY_SHORT=only15charssss", "HMAC_KEY_BAD=~x"});
  const std::pair<const char*, const char*> cases[] = {
      {"hmac/k9", "Encoder error: \"hmac\": \"No secret for key \"k9\" (the value HMAC_KEY_K9)\""},
      {"hmac", "Encoder error: \"hmac\": \"No secret for key \"\" (the value HMAC_KEY)\""},
      {"hmac/short",
       "Encoder error: \"hmac\": \"The secret for key \"short\" (the value HMAC_KEY_SHORT) is "
       "shorter than 16 characters\""},
      {"hmac/bad", "The value HMAC_KEY_BAD is scrambled but cannot be unscrambled"},
  };
  for (const auto& [encoders, message] : cases) {
    SCOPED_TRACE(encoders);
    EXPECT_EQ(ErrorOf([&] { Encode(SamplePackage(), encoders); }), message);
  }
  EXPECT_EQ(log_.Text().find("only15charssss"), std::string::npos);
}

// What a receiver names decides what it loads and what it demands.
TEST_F(HmacEncoderTest, ReceiverLoadsOnlyWhatItNamesAndDemandsWhatItRequires) {
  const std::string plain = SamplePackage();
  const std::string good = Encode(plain, "hmac/k1");
  const std::string zlibOnly = Encode(plain, "zlib");

  // Unsigned, or compressed only, while hmac is required.
  for (const std::string* unsigned_ : {&plain, &zlibOnly}) {
    EXPECT_EQ(ErrorOf([&] { Decode(*unsigned_, "zlib"); }),
              "it has not passed through encoder \"hmac\" (OFFREQUIRE)");
  }
  // A group's own list comes before the general one.
  engine_.SetEnvironment(
      {std::string("HMAC_KEY_K1=") + kSecret1, "OFFREQUIRE=hmac", "OFFREQUIRE_1_1=zlib , hmac"});
  EXPECT_EQ(ErrorOf([&] { Decode(good); }),
            "it has not passed through encoder \"zlib\" (OFFREQUIRE_1_1)");
  EXPECT_EQ(Decode(Encode(plain, "hmac/k1,zlib")), plain);

  // Without a list, a receiver takes what its OFFENCODER names, and plain
  // packages.
  engine_.SetEnvironment({std::string("HMAC_KEY_K1=") + kSecret1});
  EXPECT_EQ(Decode(plain), plain);
  EXPECT_EQ(Decode(zlibOnly, "zlib/9"), plain);
  EXPECT_EQ(ErrorOf([&] { Decode(zlibOnly, "hmac/k1"); }),
            "encoder \"zlib\" is not one this side names (OFFENCODER, OFFREQUIRE)");

  engine_.SetEnvironment({"OFFREQUIRE=hmac,../x"});
  EXPECT_EQ(ErrorOf([&] { TEncoderPolicy p(engine_, nullptr, "", 1, 1, ""); }),
            "Bad encoder name \"../x\" in OFFREQUIRE: letters, digits and \"_\" only");
}

// The proof that an unnamed encoder is never loaded: enc_evil leaves a
// marker when loaded, as the control shows; a package naming it does not.
TEST_F(HmacEncoderTest, UnnamedEncoderIsRefusedWithoutLoadingIt) {
  TempDir dir("evil");
  const fs::path marker = dir / "loaded";
  ASSERT_EQ(setenv("TANDOR_TEST_LOAD_MARKER", marker.c_str(), 1), 0);
  std::string evil = Encode(SamplePackage(), "hmac/k1");
  evil.replace(8, 4, "evil");
  std::string path = evil;
  path.replace(7, 5, std::string("\x04../x", 5));
  for (const std::string* bytes : {&evil, &path}) {
    const TEncoderPolicy policy(engine_, nullptr, "", 1, 1, "zlib,hmac");
    const std::string e = ErrorOf([&] {
      DecodeReceivedPackage(engine_, std::make_unique<TMemoryStream>(*bytes), policy,
                            "00001_s_00001_00002_0000000001");
    });
    EXPECT_EQ(e.rfind("Package \"00001_s_00001_00002_0000000001\" refused: encoder \"", 0), 0u)
        << e;
    EXPECT_NE(e.find("\" is not one this side names (OFFENCODER, OFFREQUIRE)"), std::string::npos)
        << e;
  }
  EXPECT_FALSE(fs::exists(marker)) << "enc_evil was loaded";
  EXPECT_EQ(log_.Text().find("Decoding: evil"), std::string::npos);

  // Control: loading the library does leave the marker.
  { TPluginLibrary lib(PluginFileName("enc_", "evil")); }
  EXPECT_TRUE(fs::exists(marker));
  unsetenv("TANDOR_TEST_LOAD_MARKER");
}

}  // namespace
}  // namespace tandor::test
