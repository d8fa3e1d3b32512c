#pragma once
// Shared helpers of the logging tests: a stream logger writing into memory
// with a fixed clock, so output can be compared byte for byte.

#include <gtest/gtest.h>

#include <string>

#include "logging/Connect.h"

inline TDateTime FixedTime() { return EncodeDateTime(2024, 3, 5, 7, 8, 9, 45); }
inline const std::string kStamp = "05.03.2024 07:08:09.045)";

// The flags the server sets on its loggers.
inline TLogFormatFlags ServerFlags() { return {lfStamp, lfAutoCR}; }

class MemoryLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger.SetLogStream(&stream);
    logger.SetClock(FixedTime);
  }
  std::string Output() const { return stream.Data(); }

  TMemoryStream stream;
  TStreamLogger logger;
};
