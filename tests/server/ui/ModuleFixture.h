#pragma once
// A server data module over the replication fixture: table T (ID key, NAME
// logged) in schema 1, the settings file in a temporary folder.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DataModule.h"
#include "ReplFixture.h"
#include "ServerFixture.h"
#include "Task.h"

namespace tandor::test {

class ModuleTest : public ReplTest {
 protected:
  void SetUp() override {
    ReplTest::SetUp();
    CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40))");
    AddRelation(1, "T", {{"ID", 1}, {"NAME", 2}});
    Deploy();
  }
  void TearDown() override {
    module_.reset();
    ReplTest::TearDown();
  }
  // A module loaded from [Tandor] lines and task sections.
  TTandorDataModule2& Load(const std::string& tasks, const std::string& main = "") {
    module_.reset();
    file_.Write("[Tandor]\n" + file_.LogKeys() + main + ConfigSection(db_->connectionString()) +
                tasks);
    module_ = std::make_unique<TTandorDataModule2>(file_.ini(), TCmdLineOptions{});
    module_->LoadSettings(true, true);
    EXPECT_TRUE(module_->IBCfgDB.Connected()) << file_.DBLog();
    return *module_;
  }
  TTandorTask& Task(size_t i = 0) { return *module_->Tasks().at(i); }
  void InsertRows(int from, int count) {
    std::vector<std::string> sql;
    for (int i = from; i < from + count; ++i)
      sql.push_back(fmt::format("INSERT INTO T (ID,NAME) VALUES ({},'row {}')", i, i));
    App(sql);
  }

  SettingsFile file_;
  std::unique_ptr<TTandorDataModule2> module_;
};

}  // namespace tandor::test
