// Signed offline packages end to end on real databases: both sides sign
// what they send with enc_hmac and require the signature of what they
// receive, so a package or acknowledgement written into the transport by
// anyone without the secret is refused, kept, and changes nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "ReplFixture.h"
#include "offline/Encoder.h"
#include "offline/EncoderPolicy.h"
#include "offline/PluginLibrary.h"

namespace tandor::test {
namespace {

namespace fs = std::filesystem;

const char* kItems = "SELECT ID,NAME,QTY FROM ITEMS ORDER BY ID";
const std::string kSecret1 = "first shared secret, 2024";
const std::string kSecret2 = "second shared secret, 2025";
const char* kData1 = "00001_s_00001_00002_0000000001";
const char* kAck1 = "00001_t_00001_00002_0000000001";

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The encoder name and the key id of a file's outer envelope.
std::string Envelope(const std::string& bytes) {
  if (bytes.size() < 29 || bytes[6] != 1) return "plain";
  return bytes.substr(8, static_cast<unsigned char>(bytes[7])) + "/" +
         bytes.substr(19, static_cast<unsigned char>(bytes[18]));
}

// plain through encoders with the secrets of an engine holding env.
std::string Encode(const TStrings& env, const std::string& plain, const std::string& encoders) {
  TTandor engine;
  engine.SetEnvironment(env);
  const TEncoderSecrets secrets(engine, nullptr, "");
  auto s = EncodePackage(engine, std::make_unique<TMemoryStream>(plain), encoders, &secrets);
  return dynamic_cast<TMemoryStream&>(*s).Data();
}

class SignedOfflineTest : public ReplTest {
 protected:
  void SetUp() override {
    ReplTest::SetUp();
    if (HasFatalFailure()) return;
    SetPluginFolder(TANDOR_PLUGIN_DIR);
    target_.SetConfigDatabase(db());
    target_.DBLog = &log_;
    target_.ReplLog = &log_;
    CreateTable(
        "CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), QTY INTEGER)");
    AddRelation(1, "ITEMS", {{"ID", 1}, {"NAME", 3}, {"QTY", 2}});
    Deploy();
    Cfg("UPDATE SCHEMADB SET OFFTRANSFER='file', OFFPARAMS='Dir=" + transport_.path().string() +
        "', OFFENCODER='hmac/k1' WHERE SCHEMAID=1 AND DBID=2");
    // Each side holds the secret in its settings and requires signatures.
    const TStrings env = {"HMAC_KEY_K1=" + kSecret1, "OFFREQUIRE=hmac"};
    engine_.SetEnvironment(env);
    target_.SetEnvironment(env);
  }
  void TearDown() override {
    target_.SetConfigDatabase(nullptr);
    SetPluginFolder("");
    unsetenv("TANDOR_TEST_LOAD_MARKER");
    ReplTest::TearDown();
  }

  void Source() {
    auto conn = engine_.ConnectRepl(1, false, 1, 0);
    ASSERT_TRUE(conn);
    TOfflineRunParams source;
    source.Database = conn->db();
    source.Properties = conn->Props;
    source.OfflineDir = srcDir_.path().string();
    engine_.ReplicateOfflineSource(source);
  }
  void Target() {
    auto conn = target_.ConnectRepl(1, true, 2, 1);
    ASSERT_TRUE(conn);
    TOfflineRunParams target;
    target.Database = conn->db();
    target.Properties = conn->Props;
    target.OfflineDir = tgtDir_.path().string();
    target_.ReplicateOfflineTarget(target);
  }
  std::string Pending() {
    return Src("SELECT COUNT(*) FROM REPL$LOG WHERE BIN_AND(DBMASK_PENDING,1)<>0");
  }
  std::string TransferRows(TestDatabase& d) {
    return QueryRows(d.db(),
                     "SELECT TRANSFERID,STATUS,TRIM(IIF(STAMP_REC IS NULL,'-','rec')),"
                     "TRIM(IIF(STAMP_PROC IS NULL,'-','proc')) FROM REPL$TRANSFER ORDER BY "
                     "STATUS,TRANSFERID");
  }
  // Runs run after writing bytes as file at the transport; expects the
  // refusal naming file with reason, and file still at the transport.
  void ExpectRefused(const std::string& file, const std::string& bytes, const std::string& reason,
                     const std::function<void()>& run) {
    WriteFile(transport_ / file, bytes);
    const size_t mark = log_.Text().size();
    run();
    const std::string text = log_.Text().substr(mark);
    EXPECT_NE(text.find("Package \"" + file + "\" refused: " + reason), std::string::npos) << text;
    EXPECT_TRUE(fs::exists(transport_ / file));
  }

  TempDir transport_{"transport"}, srcDir_{"srcdir"}, tgtDir_{"tgtdir"};
  TTandor target_;
};

// Signed alone and together with compression, in both orders; the secret
// may be stored scrambled in the configuration's ENVIRONMENT table.
TEST_P(SignedOfflineTest, SignedPackagesTravelBothWays) {
  engine_.WriteEnvValue(db(), engine_.ConfigDatabasePrefix,
                        TTandor::ScramblePassword(kSecret1, true), "HMAC_KEY_K1");
  const TStrings env = {"OFFREQUIRE=hmac"};
  engine_.SetEnvironment(env);
  target_.SetEnvironment(env);
  const std::pair<const char*, const char*> chains[] = {
      {"hmac/k1", "hmac/k1"}, {"zlib,hmac/k1", "hmac/k1"}, {"hmac/k1,zlib/9", "zlib/9"}};
  int id = 0;
  for (const auto& [chain, outer] : chains) {
    SCOPED_TRACE(chain);
    Cfg(std::string("UPDATE SCHEMADB SET OFFENCODER='") + chain + "' WHERE SCHEMAID=1 AND DBID=2");
    ++id;
    App({fmt::format("INSERT INTO ITEMS VALUES ({}, 'n{}', {})", id, id, id)});
    Source();
    const std::string data = fmt::format("00001_s_00001_00002_{:010d}", id);
    EXPECT_EQ(Envelope(ReadFile(transport_ / data)), outer);
    Target();
    EXPECT_FALSE(target_.LastRunOutcome().Failed());
    EXPECT_EQ(Envelope(ReadFile(transport_ / fmt::format("00001_t_00001_00002_{:010d}", id))),
              outer);
    Source();
    EXPECT_FALSE(engine_.LastRunOutcome().Failed());
    EXPECT_EQ(Tgt1(kItems), Src(kItems));
    EXPECT_EQ(Pending(), "0\n");
  }
  EXPECT_EQ(Tgt1("SELECT COUNT(*) FROM ITEMS"), "3\n");
  EXPECT_EQ(log_.Text().find(kSecret1), std::string::npos);
}

// Forged, damaged and unsigned packages and acknowledgements. The target
// requires the signature through its database's ENVIRONMENT table, the
// source through its settings.
struct Forgery {
  const char* name;
  // good: the signed file; plain: the package before encoding.
  std::function<std::string(const std::string& good, const std::string& plain)> make;
  const char* reason;
};

const char* kBadSignature = "Encoder error: \"hmac\": \"Bad signature";
const Forgery kForgeries[] = {
    {"one byte changed",
     [](const std::string& good, const std::string&) {
       std::string b = good;
       b[40] = static_cast<char>(b[40] ^ 0x20);
       return b;
     },
     kBadSignature},
    {"re-signed with another secret",
     [](const std::string&, const std::string& plain) {
       return Encode({"HMAC_KEY_K1=a secret the sides do not share"}, plain, "zlib,hmac/k1");
     },
     kBadSignature},
    {"signature cut off",
     [](const std::string& good, const std::string&) { return good.substr(0, good.size() - 32); },
     kBadSignature},
    {"stripped of its signature",
     [](const std::string& good, const std::string&) {
       return good.substr(29, good.size() - 29 - 32);
     },
     "it has not passed through encoder \"hmac\""},
    {"unsigned", [](const std::string&, const std::string& plain) { return plain; },
     "it has not passed through encoder \"hmac\""},
    {"naming an encoder this side does not name",
     [](const std::string& good, const std::string&) {
       std::string b = good;
       b.replace(8, 4, "evil");
       return b;
     },
     "encoder \"evil\" is not one this side names"},
};

TEST_P(SignedOfflineTest, ForgedPackagesAndAcknowledgementsAreRefusedAndKept) {
  Cfg("UPDATE SCHEMADB SET OFFENCODER='zlib,hmac/k1' WHERE SCHEMAID=1 AND DBID=2");
  target_.SetEnvironment({"HMAC_KEY_K1=" + kSecret1});
  target_.WriteEnvValue(&tgt1_->db(), "REPL$", "hmac", "OFFREQUIRE");
  const fs::path marker = transport_ / ".loaded";
  ASSERT_EQ(setenv("TANDOR_TEST_LOAD_MARKER", marker.c_str(), 1), 0);
  ASSERT_TRUE(fs::exists(PluginFileName("enc_", "evil"))) << "the proof needs enc_evil";

  App({"INSERT INTO ITEMS VALUES (1, 'one', 10)"});
  Source();
  const std::string goodData = ReadFile(transport_ / kData1);
  const std::string plainData = ReadFile(srcDir_ / kData1);
  for (const Forgery& f : kForgeries) {
    SCOPED_TRACE(std::string("data package ") + f.name);
    ExpectRefused(kData1, f.make(goodData, plainData), f.reason, [&] { Target(); });
    EXPECT_EQ(Tgt1(kItems), "");
    EXPECT_EQ(TransferRows(*tgt1_), "");
  }
  WriteFile(transport_ / kData1, goodData);
  Target();
  EXPECT_EQ(Tgt1(kItems), "1,one,10\n");

  const std::string goodAck = ReadFile(transport_ / kAck1);
  const std::string plainAck = ReadFile(tgtDir_ / kAck1);
  for (const Forgery& f : kForgeries) {
    SCOPED_TRACE(std::string("acknowledgement ") + f.name);
    ExpectRefused(kAck1, f.make(goodAck, plainAck), f.reason, [&] { Source(); });
    EXPECT_EQ(Pending(), "1\n") << "nothing released";
    EXPECT_EQ(TransferRows(*src_), "1,S,-,-\n");
  }
  EXPECT_FALSE(fs::exists(marker)) << "enc_evil was loaded";

  WriteFile(transport_ / kAck1, goodAck);
  Source();
  EXPECT_EQ(Pending(), "0\n");
  EXPECT_EQ(TransferRows(*src_), "1,S,rec,proc\n1,T,rec,proc\n");
  EXPECT_EQ(log_.Text().find(kSecret1), std::string::npos);
}

// A change-over: both sides learn the new secret, the senders switch to
// it, packages signed with either are accepted; once the old secret is
// dropped, only the new one is.
TEST_P(SignedOfflineTest, RotationAcceptsBothSecretsThenOnlyTheNewOne) {
  App({"INSERT INTO ITEMS VALUES (1, 'one', 10)"});
  Source();
  EXPECT_EQ(Envelope(ReadFile(transport_ / kData1)), "hmac/k1");

  const TStrings both = {"HMAC_KEY_K1=" + kSecret1, "HMAC_KEY_K2=" + kSecret2, "OFFREQUIRE=hmac"};
  engine_.SetEnvironment(both);
  target_.SetEnvironment(both);
  Cfg("UPDATE SCHEMADB SET OFFENCODER='hmac/k2' WHERE SCHEMAID=1 AND DBID=2");
  Target();  // the package signed with the old secret, still on its way
  EXPECT_FALSE(target_.LastRunOutcome().Failed());
  EXPECT_EQ(Envelope(ReadFile(transport_ / kAck1)), "hmac/k2");
  Source();
  EXPECT_FALSE(engine_.LastRunOutcome().Failed());
  EXPECT_EQ(Pending(), "0\n");

  // The old secret is dropped: a package signed with it is refused.
  const TStrings fresh = {"HMAC_KEY_K2=" + kSecret2, "OFFREQUIRE=hmac"};
  engine_.SetEnvironment(fresh);
  target_.SetEnvironment(fresh);
  App({"INSERT INTO ITEMS VALUES (2, 'two', 20)"});
  Source();
  const std::string data2 = "00001_s_00001_00002_0000000002";
  const std::string signedNew = ReadFile(transport_ / data2);
  EXPECT_EQ(Envelope(signedNew), "hmac/k2");
  const std::string signedOld =
      Encode({"HMAC_KEY_K1=" + kSecret1}, ReadFile(srcDir_ / data2), "hmac/k1");
  ExpectRefused(data2, signedOld,
                "Encoder error: \"hmac\": \"No secret for key \"k1\" (the value HMAC_KEY_K1)\"",
                [&] { Target(); });
  EXPECT_EQ(Tgt1(kItems), "1,one,10\n");

  WriteFile(transport_ / data2, signedNew);
  Target();
  Source();
  EXPECT_EQ(Tgt1(kItems), Src(kItems));
  EXPECT_EQ(Pending(), "0\n");
}

// A sender that cannot sign keeps the package instead of sending it
// unsigned, and sends it once the secret is there.
TEST_P(SignedOfflineTest, PackageIsNotSentWithoutItsSignature) {
  engine_.SetEnvironment({"OFFREQUIRE=hmac"});
  App({"INSERT INTO ITEMS VALUES (1, 'one', 10)"});
  Source();
  EXPECT_NE(log_.Text().find("Encoder error: \"hmac\": \"No secret for key \"k1\""),
            std::string::npos);
  EXPECT_FALSE(fs::exists(transport_ / kData1));
  EXPECT_EQ(Src("SELECT TRIM(IIF(STAMP_SENT IS NULL,'-','sent')) FROM REPL$TRANSFER"), "-\n");
  EXPECT_EQ(engine_.LastRunOutcome().FailedSteps, 1);

  engine_.SetEnvironment({"HMAC_KEY_K1=" + kSecret1, "OFFREQUIRE=hmac"});
  Source();
  EXPECT_EQ(Envelope(ReadFile(transport_ / kData1)), "hmac/k1");
  Target();
  Source();
  EXPECT_EQ(Tgt1(kItems), "1,one,10\n");
  EXPECT_EQ(Pending(), "0\n");
}

INSTANTIATE_TEST_SUITE_P(Backends, SignedOfflineTest, ::testing::ValuesIn(AllBackends()),
                         BackendTestName);

}  // namespace
}  // namespace tandor::test
