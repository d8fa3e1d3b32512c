/*
 * Entry points of Tandor transfer and encoder libraries.
 *
 * A transfer library moves offline package files between the sides of a
 * replication; an encoder library transforms a package (compression,
 * encryption). Tandor loads them by file name for each send or receive:
 *
 *   transfer_<name>.150.so   exports the Transfer* functions below
 *   enc_<name>.150.so        exports EncProcess
 *
 * from the plug-in folder (the program's folder unless the program sets
 * another). Every entry point must be exported with C linkage and must not
 * let a C++ exception escape: catch everything and report an error result.
 *
 * Texts are zero-terminated 8-bit strings (UTF-8); Booleans are one byte.
 *
 * Streams cross the boundary as a TandorStream: a context pointer and four
 * functions owned by the caller. A stream is valid only during the call it
 * is passed to; the library must not keep it.
 */
#ifndef TANDOR_PLUGIN_H
#define TANDOR_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TandorStream {
  void* context;
  /* Reads up to count bytes at the position; returns the number read
     (0 at the end) or -1 on error. */
  int64_t (*read)(void* context, void* buffer, int64_t count);
  /* Writes count bytes at the position; returns count or -1 on error. */
  int64_t (*write)(void* context, const void* buffer, int64_t count);
  /* Moves to an absolute position (whence 0), relative to the current
     position (1) or to the end (2); returns the new position or -1. */
  int64_t (*seek)(void* context, int64_t offset, int whence);
  /* Total size in bytes, or -1 on error. */
  int64_t (*size)(void* context);
} TandorStream;

/* ------------------------------------------------------------ transfer
 *
 * Result codes of every Transfer* function except TransferError. */
enum {
  TANDOR_TRANSFER_OK = 0,
  TANDOR_TRANSFER_NULL_HANDLE = 1, /* handle 0: "Null handle" */
  TANDOR_TRANSFER_BAD_HANDLE = 2,  /* unknown handle: "Bad transfer handle" */
  TANDOR_TRANSFER_ERROR = 3        /* failed; TransferError has the text */
};

/* Opens a session. atTarget: the caller is the target side. params: the
   library's parameters (free text, macros already expanded). */
typedef int32_t (*TTransferOpen)(uint8_t atTarget, const char* params, int32_t* handle);
/* Stores the package read from stream (at position 0) under name. */
typedef int32_t (*TTransferSendPackage)(int32_t handle, const char* name, TandorStream* stream);
/* Collects the names of the received packages that start with prefix;
   count gets their number. */
typedef int32_t (*TTransferReceivePackageNames)(int32_t handle, const char* prefix, int32_t* count);
/* Copies the collected name at index (from 0), zero-terminated. */
typedef int32_t (*TTransferGetReceivedPackageName)(int32_t handle, int32_t index, char* buffer,
                                                   int32_t bufSize);
/* Writes the package name into stream (empty, at position 0). */
typedef int32_t (*TTransferReceivePackage)(int32_t handle, const char* name, TandorStream* stream);
/* Removes the received package name from the transport. */
typedef int32_t (*TTransferDeletePackage)(int32_t handle, const char* name);
/* Copies the message of the session's last error; non-zero when a
   message was written. */
typedef int32_t (*TTransferError)(int32_t handle, char* buffer, int32_t bufSize);
/* Ends the session (also after errors). */
typedef int32_t (*TTransferClose)(int32_t handle);

/* ------------------------------------------------------------- encoder
 *
 * encode: 1 encode, 0 decode. input is positioned where the data to
 * process starts and is read to its end; the result is written to output at
 * its position. The engine writes and reads the envelope head of encoded
 * packages itself; the library sees only the payload. encParams are the
 * step's parameters, which travel visibly in the envelope (at most 10
 * characters). transferParams is the step's secret, in both directions: the
 * value the engine holds under NAME_KEY_PARAMS (NAME_KEY when the parameters
 * are empty; upper-cased, for parameters that are letters, digits and "_"),
 * empty when it holds none. It never travels in the package; a library must
 * not write it into the output or an error message. Returns 0 on failure
 * with the message in errBuf. */
typedef uint8_t (*TEncProcess)(int32_t encode, const char* encParams, TandorStream* input,
                               TandorStream* output, const char* transferParams, char* errBuf,
                               int32_t errBufSize);

#ifdef __cplusplus
}
#endif

#endif /* TANDOR_PLUGIN_H */
