// enc_zlib: compresses packages with zlib (deflate in the zlib format).
// Parameters: the compression level "0" to "9"; empty means zlib's default.
#include <zlib.h>

#include <string>

#include "PluginSupport.h"

using namespace tandor::plugin;

namespace {

int LevelFromParams(const std::string& params) {
  const std::string p = Trim(params);
  if (p.empty()) return Z_DEFAULT_COMPRESSION;
  // Only a single digit is a level, so "10" and "-1" are refused; empty means
  // Z_DEFAULT_COMPRESSION.
  if (p.size() == 1 && p[0] >= '0' && p[0] <= '9') return p[0] - '0';
  throw std::runtime_error("Bad compression level \"" + p + "\" (0 to 9)");
}

// Deflates (encode) or inflates the rest of input into output.
void Process(bool encode, int level, TandorStream* input, TandorStream* output) {
  z_stream z{};
  const int init = encode ? deflateInit(&z, level) : inflateInit(&z);
  if (init != Z_OK) throw std::runtime_error("zlib initialisation failed");
  struct Guard {
    z_stream& z;
    bool encode;
    // After a successful init, this ends the zlib stream on every exit, thrown errors included.
    ~Guard() { encode ? deflateEnd(&z) : inflateEnd(&z); }
  } guard{z, encode};

  unsigned char in[65536], out[65536];
  bool inputEnd = false;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    // Reads more only when zlib has used up the last block. A read of 0 marks the end, after which
    // deflate is called with Z_FINISH until it reports Z_STREAM_END.
    if (z.avail_in == 0 && !inputEnd) {
      const int64_t n = StreamRead(input, in, sizeof in);
      inputEnd = n == 0;
      z.next_in = in;
      z.avail_in = static_cast<uInt>(n);
    }
    z.next_out = out;
    z.avail_out = sizeof out;
    rc = encode ? deflate(&z, inputEnd ? Z_FINISH : Z_NO_FLUSH) : inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR || rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR)
      throw std::runtime_error(std::string("zlib: ") + (z.msg ? z.msg : "corrupt data"));
    const int64_t produced = static_cast<int64_t>(sizeof out - z.avail_out);
    StreamWrite(output, out, produced);
    // The output buffer is emptied on every pass, so Z_BUF_ERROR means no progress. With all input
    // read and nothing produced, the compressed data is cut short. Once inflate reaches
    // Z_STREAM_END the loop ends, and input after the zlib stream is not read.
    if (rc == Z_BUF_ERROR && inputEnd && z.avail_in == 0 && produced == 0)
      throw std::runtime_error("zlib: the compressed data ends too early");
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint8_t EncProcess(
    int32_t encode, const char* encParams, TandorStream* input, TandorStream* output,
    const char* transferParams, char* errBuf, int32_t errBufSize) {
  (void)transferParams;
  try {
    if (!input || !output) throw std::runtime_error("No stream");
    // Decoding ignores the parameters; the level 0 passed then is not used by inflateInit.
    const int level = encode ? LevelFromParams(encParams ? encParams : "") : 0;
    Process(encode != 0, level, input, output);
    return 1;
  } catch (const std::exception& e) {
    CopyText(e.what(), errBuf, errBufSize);
  } catch (...) {
    CopyText("Unknown error", errBuf, errBufSize);
  }
  return 0;
}
