/* A transfer library whose calls answer with fixed result codes. */
#include "TandorPlugin.h"

/* TransferError returns this flag, so 1 makes the host show the text "disk on fire" and 0 makes it
   report a failure without a message. */
static int hasMessage; /* set by the call that failed last */

/* The nonzero handle lets the session count as open, so the test can go on to call every other
   entry point. */
int32_t TransferOpen(uint8_t atTarget, const char* params, int32_t* handle) {
  (void)atTarget;
  (void)params;
  *handle = 5;
  return TANDOR_TRANSFER_OK;
}
int32_t TransferSendPackage(int32_t handle, const char* name, TandorStream* stream) {
  (void)handle;
  (void)name;
  (void)stream;
  return TANDOR_TRANSFER_NULL_HANDLE;
}
int32_t TransferReceivePackageNames(int32_t handle, const char* prefix, int32_t* count) {
  (void)handle;
  (void)prefix;
  *count = 4;
  return 7; /* unknown codes are ignored */
}
int32_t TransferGetReceivedPackageName(int32_t handle, int32_t index, char* buffer,
                                       int32_t bufSize) {
  (void)handle;
  (void)index;
  (void)buffer;
  (void)bufSize;
  /* Cleared here, so the host's follow-up TransferError call returns 0 and the failure is reported
     as having no message. */
  hasMessage = 0;
  return TANDOR_TRANSFER_ERROR; /* without a message */
}
int32_t TransferReceivePackage(int32_t handle, const char* name, TandorStream* stream) {
  (void)handle;
  (void)name;
  (void)stream;
  return TANDOR_TRANSFER_BAD_HANDLE;
}
int32_t TransferDeletePackage(int32_t handle, const char* name) {
  (void)handle;
  (void)name;
  /* Set here, so the follow-up TransferError call hands back "disk on fire" as the failure's
     message. */
  hasMessage = 1;
  return TANDOR_TRANSFER_ERROR;
}
int32_t TransferError(int32_t handle, char* buffer, int32_t bufSize) {
  static const char text[] = "disk on fire";
  int32_t i;
  (void)handle;
  /* Copies at most bufSize - 1 characters and then terminates; with bufSize 5 the buffer ends up
     holding "disk". */
  for (i = 0; i + 1 < bufSize && text[i]; ++i) buffer[i] = text[i];
  buffer[i] = 0;
  return hasMessage;
}
int32_t TransferClose(int32_t handle) {
  (void)handle;
  return TANDOR_TRANSFER_OK;
}
