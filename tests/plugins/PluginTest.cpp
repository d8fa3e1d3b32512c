// Transfer and encoder libraries loaded for real from the build's plug-in
// folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "EngineFixture.h"
#include "ErrorOf.h"
#include "TestBed.h"
#include "encoding/Magic.h"
#include "offline/Encoder.h"
#include "offline/Transfer.h"

namespace tandor::test {
namespace {

namespace fs = std::filesystem;

// Builds the full path the loader reports, so messages and log lines can be compared exactly.
std::string Lib(const std::string& file) { return std::string(TANDOR_PLUGIN_DIR) + "/" + file; }

// A package of a header and a compressible body.
std::string SamplePackage(size_t bodySize) {
  TPackageHeader h;
  h.SchemaId = 1;
  h.TransferId = 42;
  std::string bytes = h.Encode();
  // Fills until the whole string, header included, is 64 + bodySize bytes; the body repeats every
  // 28 bytes ("ABCD"[i % 4] shifted by i % 7, e.g. i = 5 gives 'G'), so it compresses well.
  for (size_t i = 0; bytes.size() < 64 + bodySize; ++i)
    bytes += static_cast<char>("ABCD"[i % 4] + i % 7);
  return bytes;
}

// Points plug-in lookup at the build folder and captures the engine log so tests can look for
// loader messages; TearDown clears the folder again for later tests.
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPluginFolder(TANDOR_PLUGIN_DIR);
    engine_.DBLog = &log_;
  }
  void TearDown() override { SetPluginFolder(""); }
  CapturingLogger log_;
  TTandor engine_;
};

TEST_F(PluginTest, FileTransferSendsListsReceivesAndDeletes) {
  TempDir dir("transfer");
  // The name "file" resolves to transfer_file.150.so in the plug-in folder, as the log check below
  // confirms.
  TTransferLibrary lib(engine_, "file");
  lib.Open(false, "Dir=" + dir.path().string());
  // A nonzero handle shows that the library's open call handed back a session.
  EXPECT_NE(lib.Handle(), 0);
  const std::string text = log_.Text();
  EXPECT_NE(text.find("Loading \"" + Lib("transfer_file.150.so") + "\" transfer library"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Session opening"), std::string::npos);

  const std::string a = SamplePackage(200000), b = SamplePackage(10);
  TMemoryStream sa(a), sb(b), other(std::string("x"));
  sa.SetPosition(5);  // sent from position 0 whatever the caller left
  lib.SendPackage("00001_s_00002_00003_0000000002", sa);
  lib.SendPackage("00001_s_00002_00003_0000000001", sb);
  // The "_t_" name shares no prefix with the "_s_" listing below, which is why that listing finds
  // 2 and not 3.
  lib.SendPackage("00001_t_00002_00003_0000000001", other);
  // A name starting with '.' would be a temporary file from a write that was never renamed.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_NE(e.path().filename().string()[0], '.') << "temporary file left behind";

  // Names come back in ascending order, so ...0001 is first even though it was sent second.
  ASSERT_EQ(lib.ReceivePackageNames("00001_s_00002_00003_"), 2);
  EXPECT_EQ(lib.ReceivedPackageName(0), "00001_s_00002_00003_0000000001");
  EXPECT_EQ(lib.ReceivedPackageName(1), "00001_s_00002_00003_0000000002");
  TMemoryStream got;
  lib.ReceivePackage(lib.ReceivedPackageName(1), got);
  // The 200000-byte body arrives whole, although the stream was handed over at position 5.
  EXPECT_TRUE(got.Data() == a);

  lib.DeletePackage("00001_s_00002_00003_0000000001");
  EXPECT_EQ(lib.ReceivePackageNames("00001_s_"), 1);
  // Only one name is listed now, so index 1 is out of range.
  EXPECT_EQ(ErrorOf([&] { lib.ReceivedPackageName(1); }), "No received package number 1");

  // The library's own errors arrive as its message; names cannot leave the folder.
  TMemoryStream none;
  EXPECT_EQ(ErrorOf([&] { lib.SendPackage("../escape", sb); }), "Bad package name \"../escape\"");
  // The bad name is refused before anything is written outside the transfer folder.
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape"));
  const std::string missing = ErrorOf([&] { lib.ReceivePackage("00001_s_gone", none); });
  // A prefix check, because the message goes on with the system's reason.
  EXPECT_EQ(missing.rfind("Cannot open \"" + (dir / "00001_s_gone").string() + "\"", 0), 0u)
      << missing;
  lib.Close();
  // After Close the handle is null, so the library itself answers with "Null handle".
  EXPECT_EQ(ErrorOf([&] { lib.ReceivePackageNames("x"); }), "Null handle");
}

TEST_F(PluginTest, FileTransferRefusesAMissingFolder) {
  TTransferLibrary lib(engine_, "file");
  const std::string e = ErrorOf([&] { lib.Open(true, "Dir=/nonexistent/tandor"); });
  // A prefix check; the rest of the message is the system's reason.
  EXPECT_EQ(e.rfind("Cannot use folder \"/nonexistent/tandor\"", 0), 0u) << e;
  EXPECT_EQ(ErrorOf([&] { lib.Open(true, ""); }),
            "No folder in the transfer parameters (Dir=<folder>)");
}

TEST_F(PluginTest, LoadFailuresNameTheLibrary) {
  // Library names follow the pattern transfer_<name>.150.so; the loader's own reason goes only to
  // the log.
  EXPECT_EQ(ErrorOf([&] { TTransferLibrary lib(engine_, "nosuch"); }),
            "Cannot load transfer library \"" + Lib("transfer_nosuch.150.so") + "\"");
  EXPECT_NE(log_.Text().find("transfer_nosuch.150.so"), std::string::npos) << "loader's reason";
  // The broken library exports only TransferOpen, and TransferSendPackage is the first missing
  // entry point reported.
  EXPECT_EQ(ErrorOf([&] { TTransferLibrary lib(engine_, "broken"); }),
            "Entry point \"TransferSendPackage\" not found in library \"" +
                Lib("transfer_broken.150.so") + "\"");
  // Names that contain a path are refused before any load is tried.
  EXPECT_EQ(ErrorOf([&] { TTransferLibrary lib(engine_, "../plugins/lib/transfer_file"); }),
            "Bad library name \"../plugins/lib/transfer_file\"");
}

TEST_F(PluginTest, ResultCodesOfTheLibrary) {
  TTransferLibrary lib(engine_, "codes");
  lib.Open(false, "");
  TMemoryStream s;
  EXPECT_EQ(ErrorOf([&] { lib.SendPackage("n", s); }), "Null handle");
  EXPECT_EQ(ErrorOf([&] { lib.ReceivePackage("n", s); }), "Bad transfer handle");
  // The library answers 7, which is not a known code, so its count of 4 is returned.
  EXPECT_EQ(lib.ReceivePackageNames("p"), 4) << "unknown result codes are ignored";
  EXPECT_EQ(ErrorOf([&] { lib.DeletePackage("n"); }), "disk on fire");
  // The library failed with hasMessage cleared, so its text is not used.
  EXPECT_EQ(ErrorOf([&] { lib.ReceivedPackageName(0); }),
            "Transfer library \"" + Lib("transfer_codes.150.so") + "\" failed without a message");
}

TEST_F(PluginTest, ZlibEncodesIntoAnEnvelopeAndDecodes) {
  const std::string plain = SamplePackage(100000);
  // Spaces around the chain are trimmed, and "/9" is the compression level passed to zlib.
  auto encoded = EncodePackage(engine_, std::make_unique<TMemoryStream>(plain), " zlib/9 ");
  const std::string& bytes = dynamic_cast<TMemoryStream&>(*encoded).Data();
  // The encoded stream comes back rewound to position 0.
  EXPECT_EQ(encoded->Position(), 0);
  ASSERT_GT(bytes.size(), 29u);
  // The head is 29 bytes: 7 fixed bytes, then a length byte and the name padded to 10 bytes, then
  // a length byte and the parameter padded to 10 bytes (7 + 11 + 11).
  EXPECT_EQ(bytes.substr(0, 29), std::string("TNDR\x01\x01\x01"
                                             "\x04zlib\0\0\0\0\0\0"
                                             "\x01"
                                             "9\0\0\0\0\0\0\0\0\0",
                                             29));
  EXPECT_LT(bytes.size(), plain.size() / 2);
  EXPECT_NE(log_.Text().find("Encoding: zlib/9"), std::string::npos);

  auto decoded = DecodePackage(engine_, std::move(encoded));
  EXPECT_TRUE(dynamic_cast<TMemoryStream&>(*decoded).Data() == plain);
  EXPECT_NE(log_.Text().find("Decoding: zlib/9"), std::string::npos);

  // Two steps wrap twice and unwrap twice; a plain package passes unchanged.
  auto twice = EncodePackage(engine_, std::make_unique<TMemoryStream>(plain), "zlib,zlib/1");
  auto back = DecodePackage(engine_, std::move(twice));
  EXPECT_TRUE(dynamic_cast<TMemoryStream&>(*back).Data() == plain);
  // Bytes without an envelope head are returned unchanged.
  auto same = DecodePackage(engine_, std::make_unique<TMemoryStream>(plain));
  EXPECT_TRUE(dynamic_cast<TMemoryStream&>(*same).Data() == plain);
}

// A step that fails stops the encoding: a package never goes out with
// fewer steps than configured (the one left out could be its signature).
TEST_F(PluginTest, FailingEncoderStepsStopTheEncoding) {
  const std::string plain = SamplePackage(1000);
  const std::pair<const char*, const char*> cases[] = {
      {"nosuch", "Cannot load encoder library \"nosuch\""},
      {"zlib,nosuch", "Cannot load encoder library \"nosuch\""},
      {"zlib/x", "Encoder error: \"zlib\": \"Bad compression level \"x\" (0 to 9)\""},
      {"zlib/12345678901",
       "Encoder error: \"zlib\": \"Encoder name and parameters are limited to 10 characters "
       "each\""},
  };
  for (const auto& [encoders, message] : cases) {
    SCOPED_TRACE(encoders);
    EXPECT_EQ(
        ErrorOf([&] { EncodePackage(engine_, std::make_unique<TMemoryStream>(plain), encoders); }),
        message);
  }
}

TEST_F(PluginTest, DecodingErrorsAreRaised) {
  auto encoded =
      EncodePackage(engine_, std::make_unique<TMemoryStream>(SamplePackage(5000)), "zlib");
  std::string bytes = dynamic_cast<TMemoryStream&>(*encoded).Data();

  std::string corrupt = bytes;
  // Byte 40 lies in the compressed data after the 29-byte head, so flipping its bits makes zlib's
  // own check fail.
  corrupt[40] = static_cast<char>(corrupt[40] ^ 0x55);
  const std::string e =
      ErrorOf([&] { DecodePackage(engine_, std::make_unique<TMemoryStream>(corrupt)); });
  EXPECT_EQ(e.rfind("Encoder error: \"zlib\": \"zlib: ", 0), 0u) << e;

  // Dropping the last 10 bytes truncates the compressed stream.
  const std::string cut = bytes.substr(0, bytes.size() - 10);
  EXPECT_EQ(ErrorOf([&] { DecodePackage(engine_, std::make_unique<TMemoryStream>(cut)); }),
            "Encoder error: \"zlib\": \"zlib: the compressed data ends too early\"");

  std::string unknown = bytes;
  // Bytes 8 to 11 are the four name characters after the length byte 4, so the length stays valid
  // and only the name changes.
  unknown.replace(8, 4, "lzma");
  EXPECT_EQ(ErrorOf([&] { DecodePackage(engine_, std::make_unique<TMemoryStream>(unknown)); }),
            "Cannot load encoder library \"lzma\"");
  // An envelope naming a path is refused, not loaded.
  std::string path = bytes;
  path.replace(8, 4, "../x");
  EXPECT_EQ(ErrorOf([&] { DecodePackage(engine_, std::make_unique<TMemoryStream>(path)); }),
            "Cannot load encoder library \"../x\"");
}

// A few kilobytes that unpack to far more than the limit, directly or
// through nested envelopes, are refused once the limit is passed.
TEST_F(PluginTest, DecodingStopsAtTheSizeLimit) {
  std::string zeros = TPackageHeader().Encode();
  // 8 MiB of zeros after a default header, which squeezes to a few kilobytes.
  zeros.resize(zeros.size() + (size_t{8} << 20), '\0');
  const auto encode = [&](const std::string& encoders) {
    auto s = EncodePackage(engine_, std::make_unique<TMemoryStream>(zeros), encoders);
    return dynamic_cast<TMemoryStream&>(*s).Data();
  };
  const std::string once = encode("zlib/9");
  const std::string nested = encode("zlib/9,zlib/9,zlib/9");
  ASSERT_LT(nested.size(), 4096u);

  // 1 << 20 is the 1048576 named in the message; both the single envelope and the nested one pass
  // it.
  engine_.MaxDecodedPackageSize = 1 << 20;
  for (const std::string* bomb : {&once, &nested}) {
    EXPECT_EQ(ErrorOf([&] { DecodePackage(engine_, std::make_unique<TMemoryStream>(*bomb)); }),
              "Package refused: decoding with \"zlib\" gives more than 1048576 bytes (setting "
              "MaxPackageSizeMB)");
  }
  // Within the limit the same package decodes.
  engine_.MaxDecodedPackageSize = 9 << 20;
  auto back = DecodePackage(engine_, std::make_unique<TMemoryStream>(nested));
  EXPECT_TRUE(dynamic_cast<TMemoryStream&>(*back).Data() == zeros);
}

}  // namespace
}  // namespace tandor::test
