#pragma once
// The built library tandor.so, loaded the way the server loads it, with
// its entry points resolved by name.
#include <ibase.h>

#include <string>

namespace tandor::udf_test {

struct UdfLibrary {
  ISC_TIMESTAMP* (*NowUTC)();
  ISC_LONG (*Cmp_Blobs)(BLOBCALLBACK, BLOBCALLBACK);
  BLOBCALLBACK (*Integer_To_Blob)(const ISC_LONG*, BLOBCALLBACK);
  BLOBCALLBACK (*Double_To_Blob)(const double*, BLOBCALLBACK);
  BLOBCALLBACK (*TimeStamp_To_Blob)(const ISC_TIMESTAMP*, BLOBCALLBACK);
  BLOBCALLBACK (*String_To_Blob)(const char*, BLOBCALLBACK);
  ISC_LONG (*Blob_To_Integer)(BLOBCALLBACK);
  double (*Blob_To_Double)(BLOBCALLBACK);
  ISC_TIMESTAMP* (*Blob_To_TimeStamp)(BLOBCALLBACK);
  char* (*Blob_To_String)(BLOBCALLBACK);
  ISC_LONG (*Blob_Length)(BLOBCALLBACK);
  BLOBCALLBACK (*Concat_Blobs)(BLOBCALLBACK, BLOBCALLBACK, BLOBCALLBACK);
  ISC_LONG (*String_Length)(const char*);
  char* (*String_Copy)(const char*, const ISC_LONG*, const ISC_LONG*);
  ISC_LONG (*Memo_Line_Count)(BLOBCALLBACK);
  char* (*Memo_Get_Line)(BLOBCALLBACK, const ISC_LONG*);
  ISC_LONG (*Bit_And)(const ISC_LONG*, const ISC_LONG*);
  ISC_LONG (*Bit_Or)(const ISC_LONG*, const ISC_LONG*);
  ISC_LONG (*Bit_Xor)(const ISC_LONG*, const ISC_LONG*);
  ISC_LONG (*Bit_Not)(const ISC_LONG*);

  // Loaded once per process; throws std::runtime_error naming the library
  // and the missing symbol.
  static const UdfLibrary& Get();
  // Whether the library exports a symbol of that name.
  static bool Exports(const std::string& symbol);
};

}  // namespace tandor::udf_test
