#pragma once
// A configuration database with the editor model on it, for each backend:
// embedded without a table prefix, through the server with one, so every
// statement is tried with quoted, prefixed names too.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

#include "IBSQL.h"
#include "IniFile.h"
#include "SchemaEditorModel.h"
#include "TestBed.h"
#include "TestDatabase.h"
#include "core/Tandor.h"

namespace tandor::manager::test {

using tandor::test::Backend;

struct ConfigParam {
  Backend backend;
  const char* prefix;
};

inline void PrintTo(const ConfigParam& p, std::ostream* os) {
  *os << tandor::test::BackendName(p.backend) << (*p.prefix ? "_prefixed" : "");
}

inline const auto kConfigParams =
    ::testing::Values(ConfigParam{Backend::Embedded, ""}, ConfigParam{Backend::Server, "Cfg_"});

class ConfigFixture : public ::testing::TestWithParam<ConfigParam> {
 protected:
  void SetUp() override {
    iniDir_ = std::make_unique<tandor::test::TempDir>("ini");
    ini_ = std::make_unique<TIniFile>((iniDir_->path() / "TANDOR.ini").string());
    UseConfiguration("NONE");
  }

  // A new, empty configuration database in the character set, connected
  // in it, with a fresh model on it.
  void UseConfiguration(const std::string& charset) {
    model_.reset();
    db_ = std::make_unique<tandor::test::TestDatabase>(GetParam().backend, 3, charset);
    if (charset != "NONE") {
      db_->db().Close();
      db_->db().SetParamValue("lc_ctype", charset);
      db_->db().Open();
    }
    TTandor engine;
    engine.ConfigDatabasePrefix = GetParam().prefix;
    engine.SetConfigDatabase(&db_->db());
    engine.CreateConfigDatabase(false);
    engine.SetConfigDatabase(nullptr);
    NewModel();
  }
  void TearDown() override {
    model_.reset();
    ini_.reset();
  }

  // A fresh model, as after restarting the manager.
  void NewModel() {
    model_.reset();
    model_ = std::make_unique<TSchemaEditorModel>(db_->db(), *ini_, GetParam().prefix);
    model_->Ask = [this](const std::string& text, TQuestion) {
      asked_.push_back(text);
      if (answers_.empty()) ADD_FAILURE() << "unexpected question: " << text;
      const TAnswer a = answers_.empty() ? TAnswer::Cancel : answers_.front();
      if (!answers_.empty()) answers_.pop_front();
      return a;
    };
  }

  std::string T(const std::string& base) const {
    return TTandor::QuoteIdent(3, std::string(GetParam().prefix) + base);
  }
  // Runs committed SQL with {DATABASES}-style table names.
  void Exec(const std::string& sql) { db_->Exec(Tables(sql)); }
  std::string Tables(std::string sql) const {
    for (const char* t : {"DATABASES", "SCHEMATA", "SCHEMADB", "RELATIONS", "FIELDS"}) {
      const std::string marker = std::string("{") + t + "}";
      for (auto at = sql.find(marker); at != std::string::npos; at = sql.find(marker))
        sql.replace(at, marker.size(), T(t));
    }
    return sql;
  }
  // Rows as the editor's transaction sees them.
  std::string Rows(const std::string& sql) {
    auto& tr = model_->Transaction();
    if (!tr.InTransaction()) tr.StartTransaction();
    TIBSQL q(&db_->db(), &tr);
    q.SetSQL(Tables(sql));
    std::string out;
    for (q.ExecQuery(); !q.Eof(); q.Next()) {
      for (size_t i = 0; i < q.FieldCount(); ++i) {
        if (i) out += ",";
        out += q.Fields(i).IsNull() ? std::string("<null>") : q.Fields(i).AsString();
      }
      out += "\n";
    }
    return out;
  }
  // Rows as another connection sees them (committed only).
  std::string Committed(const std::string& sql) {
    return tandor::test::QueryRows(db_->db(), Tables(sql));
  }
  // Every configuration row, for "nothing changed" checks.
  std::string AllRows() {
    return Rows("SELECT DBID,NAME,DBTYPE FROM {DATABASES} ORDER BY 1") + "|" +
           Rows("SELECT SCHEMAID,NAME,SCHEMATYPE FROM {SCHEMATA} ORDER BY 1") + "|" +
           Rows("SELECT SCHEMAID,GROUPID,DBID,DBMASK FROM {SCHEMADB} ORDER BY 1,2,3") + "|" +
           Rows("SELECT SCHEMAID,GROUPID,RELATIONID,RELATIONNAME FROM {RELATIONS} ORDER BY 1,2,3") +
           "|" +
           Rows(
               "SELECT SCHEMAID,GROUPID,RELATIONID,FIELDID,FIELDNAME FROM {FIELDS} ORDER BY "
               "1,2,3,4");
  }

  // Two databases, a replication schema 1 with source 1 and target group 1
  // (database 2), relations 1..5 named R1..R5 with fields named F<r>_<f>.
  void DefineSample(int relations = 5, int fieldsPerRelation = 2) {
    Exec("INSERT INTO {DATABASES}(DBID,NAME,FILENAME,DBTYPE) VALUES (1,'src','h:/s.fdb',0)");
    Exec("INSERT INTO {DATABASES}(DBID,NAME,FILENAME,DBTYPE) VALUES (2,'tgt','h:/t.fdb',0)");
    Exec("INSERT INTO {DATABASES}(DBID,NAME,FILENAME,DBTYPE) VALUES (3,'log','/tmp/x.sql',1)");
    Exec("INSERT INTO {SCHEMATA}(SCHEMAID,NAME) VALUES (1,'main')");
    Exec("INSERT INTO {SCHEMADB}(SCHEMAID,GROUPID,DBID,DBMASK) VALUES (1,0,1,0)");
    Exec("INSERT INTO {SCHEMADB}(SCHEMAID,GROUPID,DBID,DBMASK) VALUES (1,1,2,1)");
    for (int r = 1; r <= relations; ++r) {
      Exec(
          fmt::format("INSERT INTO {{RELATIONS}}(SCHEMAID,GROUPID,RELATIONID,RELATIONNAME) "
                      "VALUES (1,1,{0},'R{0}')",
                      r));
      for (int f = 1; f <= fieldsPerRelation; ++f)
        Exec(
            fmt::format("INSERT INTO {{FIELDS}}(SCHEMAID,GROUPID,RELATIONID,FIELDID,FIELDNAME,"
                        "FIELDTYPE) VALUES (1,1,{0},{1},'F{0}_{1}',3)",
                        r, f));
    }
  }

  // Column values of a set's rows, joined: "1,2,3".
  std::string Column(TEditorSet s, const std::string& field) {
    auto& set = model_->Set(s);
    std::string out;
    const int f = set.FieldIndex(field);
    for (size_t r = 0; r < set.RecordCount(); ++r)
      out += (r ? "," : "") + set.Value(static_cast<int>(r), f).AsString();
    return out;
  }

  std::unique_ptr<tandor::test::TestDatabase> db_;
  std::unique_ptr<tandor::test::TempDir> iniDir_;
  std::unique_ptr<TIniFile> ini_;
  std::unique_ptr<TSchemaEditorModel> model_;
  std::deque<TAnswer> answers_;
  std::vector<std::string> asked_;
};

}  // namespace tandor::manager::test
