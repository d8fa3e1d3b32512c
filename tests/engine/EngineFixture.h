#pragma once
// An engine wired to a fresh test database that also serves as its
// configuration database, with its log captured in memory.
#include <memory>
#include <string>

#include "TestDatabase.h"
#include "core/Tandor.h"
#include "logging/Connect.h"

namespace tandor::test {

class CapturingLogger : public TStreamLogger {
 public:
  CapturingLogger() {
    SetLogStream(&stream_);
    SetLogFlags(TLogFormatFlags{lfAutoCR});
    SetMaxLineLength(0);
    Open();
  }
  ~CapturingLogger() override { Shutdown(); }
  std::string Text() {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    return stream_.Data();
  }

 private:
  TMemoryStream stream_;
};

class EngineTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TestDatabase>(GetParam());
    engine_.SetConfigDatabase(&db_->db());
    engine_.DBLog = &log_;
    engine_.ReplLog = &log_;
    engine_.LogVerbose = true;
  }
  void TearDown() override {
    engine_.SetConfigDatabase(nullptr);
    db_.reset();
  }
  TIBDatabase* db() { return &db_->db(); }

  std::unique_ptr<TestDatabase> db_;
  CapturingLogger log_;
  TTandor engine_;
};

}  // namespace tandor::test
