#pragma once
// Entry points of the external-function library "tandor", with the argument
// and result types of their SQL declarations ("integer" and the other
// by-reference arguments arrive as pointers, "by value" results are returned
// as values, "free_it" results are allocated with ib_util_malloc, "returns
// parameter n" BLOBs are written into the n-th argument and returned).
#include <ibase.h>

#define TANDOR_UDF_API extern "C" __attribute__((visibility("default")))

// returns TimeStamp free_it: the current time in UTC.
TANDOR_UDF_API ISC_TIMESTAMP* NowUTC();
// blob,blob returns integer by value: 1 when both hold the same bytes (or
// both are NULL), 0 when they differ.
TANDOR_UDF_API ISC_LONG Cmp_Blobs(BLOBCALLBACK a, BLOBCALLBACK b);
// value,blob returns parameter 2: store the value, read back by Blob_To_*;
// a null value pointer gives a NULL BLOB.
TANDOR_UDF_API BLOBCALLBACK Integer_To_Blob(const ISC_LONG* value, BLOBCALLBACK blob);
TANDOR_UDF_API BLOBCALLBACK Double_To_Blob(const double* value, BLOBCALLBACK blob);
TANDOR_UDF_API BLOBCALLBACK TimeStamp_To_Blob(const ISC_TIMESTAMP* value, BLOBCALLBACK blob);
TANDOR_UDF_API BLOBCALLBACK String_To_Blob(const char* value, BLOBCALLBACK blob);
// blob returns ...: the stored value; 0, 0.0 or NULL for a NULL BLOB or one
// that holds no value of that type. Blob_To_String gives the bytes up to the
// first zero byte (so "" for an integer, double or time stamp BLOB), NULL for
// a NULL BLOB.
TANDOR_UDF_API ISC_LONG Blob_To_Integer(BLOBCALLBACK blob);
TANDOR_UDF_API double Blob_To_Double(BLOBCALLBACK blob);
TANDOR_UDF_API ISC_TIMESTAMP* Blob_To_TimeStamp(BLOBCALLBACK blob);
TANDOR_UDF_API char* Blob_To_String(BLOBCALLBACK blob);
// blob returns integer by value: length in bytes, 0 for NULL.
TANDOR_UDF_API ISC_LONG Blob_Length(BLOBCALLBACK blob);
// blob,blob,blob returns parameter 3: the first two one after the other; a
// NULL argument counts as empty, two NULLs give NULL.
TANDOR_UDF_API BLOBCALLBACK Concat_Blobs(BLOBCALLBACK a, BLOBCALLBACK b, BLOBCALLBACK result);
// CSTRING returns integer by value: length in bytes.
TANDOR_UDF_API ISC_LONG String_Length(const char* text);
// CSTRING,integer,integer returns CSTRING free_it: length bytes from the
// one-based position start.
TANDOR_UDF_API char* String_Copy(const char* text, const ISC_LONG* start, const ISC_LONG* length);
// blob returns integer by value: number of lines of a text BLOB.
TANDOR_UDF_API ISC_LONG Memo_Line_Count(BLOBCALLBACK blob);
// blob,integer returns CSTRING free_it: the line with that one-based number,
// without its line break; empty when there is no such line.
TANDOR_UDF_API char* Memo_Get_Line(BLOBCALLBACK blob, const ISC_LONG* line);
// double precision null returns CSTRING free_it: the shortest decimal text
// that reads back as the same double ("-0" for negative zero); NULL for NULL.
TANDOR_UDF_API char* Double_To_Key(const double* value);
// Bitwise operations on 32-bit integers.
TANDOR_UDF_API ISC_LONG Bit_And(const ISC_LONG* a, const ISC_LONG* b);
TANDOR_UDF_API ISC_LONG Bit_Or(const ISC_LONG* a, const ISC_LONG* b);
TANDOR_UDF_API ISC_LONG Bit_Xor(const ISC_LONG* a, const ISC_LONG* b);
TANDOR_UDF_API ISC_LONG Bit_Not(const ISC_LONG* a);
