/* A transfer library that lacks most entry points. */
#include "TandorPlugin.h"

int32_t TransferOpen(uint8_t atTarget, const char* params, int32_t* handle) {
  (void)atTarget;
  (void)params;
  *handle = 1;
  return TANDOR_TRANSFER_OK;
}
