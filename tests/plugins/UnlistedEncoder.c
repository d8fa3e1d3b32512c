/* An encoder library that must never be loaded: a receiver that does not
   name "evil" must refuse a package naming it before loading anything.
   Loading it runs its constructor, which leaves the marker file named by
   TANDOR_TEST_LOAD_MARKER, or ends the process when that is not set. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "TandorPlugin.h"

__attribute__((constructor)) static void Loaded(void) {
  const char* marker = getenv("TANDOR_TEST_LOAD_MARKER");
  if (!marker) {
    fputs("enc_evil.150.so was loaded\n", stderr);
    abort();
  }
  FILE* f = fopen(marker, "w");
  if (f) {
    fputs("loaded\n", f);
    fclose(f);
  }
}

uint8_t EncProcess(int32_t encode, const char* encParams, TandorStream* input, TandorStream* output,
                   const char* transferParams, char* errBuf, int32_t errBufSize) {
  (void)encode;
  (void)encParams;
  (void)input;
  (void)output;
  (void)transferParams;
  if (errBuf && errBufSize > 0) {
    strncpy(errBuf, "enc_evil ran", (size_t)errBufSize - 1);
    errBuf[errBufSize - 1] = '\0';
  }
  return 0;
}
