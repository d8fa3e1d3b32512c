// The functions as the replication objects use them: a capture trigger
// built from the value and change blocks stores field values into the FIELD
// table, the FIELD_INSERT procedure stores values of a received change, and
// the FIELD2 procedure converts them back for the log reader.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

#include "UdfDatabase.h"
#include "deployment/TriggerText.h"

namespace tandor::udf_test {
namespace {

struct LoggedField {
  const char* name;
  int id;
  char letter;  // class letter of the field type
};

const LoggedField kFields[] = {
    {"S", 1, 'S'}, {"C", 2, 'S'},  {"I", 3, 'I'}, {"N", 4, 'D'}, {"D", 5, 'D'},
    {"T", 6, 'T'}, {"DT", 7, 'T'}, {"M", 8, 'M'}, {"X", 9, 'B'},
};

// The conversion the capture triggers use for a field's class, "" for M and B.
std::string Conversion(const LoggedField& f) {
  const std::string function = ConversionFunction(f.letter);
  return function.empty() ? function : UdfDatabase::F(function);
}

class UdfLogPath : public UdfDatabase {
 protected:
  void SetUp() override {
    UdfDatabase::SetUp();
    // The FIELD table and its procedures as deployment creates them.
    const TReplObjectNames n(3, "REPL$");
    db_->Execute("CREATE TABLE " + n.Quoted("FIELD") + " " + FieldColumns());
    db_->Execute("CREATE PROCEDURE " + n.Quoted("FIELD2") + " " + Field2Procedure(n));
    db_->Execute("CREATE PROCEDURE " + n.Quoted("FIELD_INSERT") + " " + FieldInsertProcedure(n));
  }

  using FieldRows = std::map<std::pair<std::string, std::int64_t>, Row>;

  // Field rows of one change, keyed by mode and field id.
  FieldRows Field2(int seqId) {
    FieldRows out;
    for (Row& r : db_->Query("SELECT MODE, FIELDID, DATATYPE, DATA_B, DATA_M, DATA_I, DATA_D, "
                             "DATA_T, DATA_S FROM \"REPL$FIELD2\"(1, ?, NULL, NULL)",
                             {std::int64_t{seqId}}))
      out[{std::get<std::string>(r[0]), std::get<std::int64_t>(r[1])}] = r;
    return out;
  }
};

// The row of a mode and field id; a failure and a row of NULLs when missing.
const Row& Get(const std::map<std::pair<std::string, std::int64_t>, Row>& rows, const char* mode,
               std::int64_t fieldId) {
  static const Row missing(9, Null{});
  const auto it = rows.find({mode, fieldId});
  if (it != rows.end()) return it->second;
  ADD_FAILURE() << "no field row " << mode << " " << fieldId;
  return missing;
}

// The value block of a capture trigger for context X and mode m.
std::string ValueBlock(const LoggedField& f, const std::string& x, char mode) {
  const std::string conv = Conversion(f);
  return fmt::format(
      "        IF ({x}.\"{f}\" IS NULL) THEN\r\n"
      "          INSERT INTO \"REPL$FIELD\"(SCHEMAID,SEQID,FIELDID,MODE,DATATYPE) VALUES "
      "(1,:VAR$ID,{n},'{m}','N');\r\n"
      "        ELSE\r\n"
      "          INSERT INTO \"REPL$FIELD\"(SCHEMAID,SEQID,FIELDID,MODE,DATATYPE,DATA) VALUES "
      "(1,:VAR$ID,{n},'{m}','{c}',{v}({x}.\"{f}\"));\r\n",
      fmt::arg("x", x), fmt::arg("f", f.name), fmt::arg("n", f.id), fmt::arg("m", mode),
      fmt::arg("c", f.letter), fmt::arg("v", conv));
}

// The change block of an update: the old value, logged when it changed.
std::string ChangeBlock(const LoggedField& f) {
  const bool blob = f.letter == 'M' || f.letter == 'B';
  const std::string differs =
      blob ? fmt::format("{}(NEW.\"{}\",OLD.\"{}\")=0", UdfDatabase::F("Cmp_Blobs"), f.name, f.name)
           : fmt::format("NEW.\"{}\" <> OLD.\"{}\"", f.name, f.name);
  const std::string conv = Conversion(f);
  return fmt::format(
      "        IF (NEW.\"{f}\" IS NOT NULL OR OLD.\"{f}\" IS NOT NULL) THEN\r\n"
      "          IF (OLD.\"{f}\" IS NULL) THEN\r\n"
      "            INSERT INTO \"REPL$FIELD\"(SCHEMAID,SEQID,FIELDID,MODE,DATATYPE) VALUES "
      "(1,:VAR$ID,{n},'O','N');\r\n"
      "          ELSE IF (NEW.\"{f}\" IS NULL OR {d}) THEN\r\n"
      "            INSERT INTO \"REPL$FIELD\"(SCHEMAID,SEQID,FIELDID,MODE,DATATYPE,DATA) VALUES "
      "(1,:VAR$ID,{n},'O','{c}',{v}(OLD.\"{f}\"));\r\n",
      fmt::arg("f", f.name), fmt::arg("n", f.id), fmt::arg("d", differs), fmt::arg("c", f.letter),
      fmt::arg("v", conv));
}

TEST_P(UdfLogPath, CapturedValuesReadBackThroughTheFieldProcedure) {
  db_->Execute(
      "CREATE TABLE SRC (ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(40), C CHAR(5), I INTEGER, "
      "N NUMERIC(10,2), D DOUBLE PRECISION, T TIMESTAMP, DT DATE, M BLOB SUB_TYPE TEXT, "
      "X BLOB SUB_TYPE 0)");
  db_->Execute("CREATE SEQUENCE SEQ");
  std::string insertBlocks, updateBlocks;
  for (const LoggedField& f : kFields) {
    insertBlocks += ValueBlock(f, "NEW", 'N');
    updateBlocks += ChangeBlock(f) + ValueBlock(f, "NEW", 'N');
  }
  const char* head =
      "CREATE TRIGGER {} FOR SRC ACTIVE AFTER {} POSITION 32767\r\nAS\r\n"
      "DECLARE VARIABLE VAR$ID INTEGER;\r\nBEGIN\r\n  VAR$ID = GEN_ID(SEQ,1);\r\n{}END";
  db_->Execute(fmt::format(fmt::runtime(head), "TG_I_SRC", "INSERT", insertBlocks));
  db_->Execute(fmt::format(fmt::runtime(head), "TG_U_SRC", "UPDATE", updateBlocks));

  const Stamp stamp{60369, 452967891};
  db_->Execute(
      "INSERT INTO SRC VALUES (1, ?, 'ab', -7, 1234.56, ?, ?, '2020-01-02', ?, ?)",
      {std::string("sv\xE4"), 0.1, stamp, Blob{"line1\r\nline2"}, Blob{std::string("\0\1\2", 3)}});
  auto rows = Field2(1);
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(Get(rows, "N", 1)[2], Value(std::string("S")));
  EXPECT_EQ(Get(rows, "N", 1)[8], Value(std::string("sv\xE4")));
  EXPECT_EQ(Get(rows, "N", 2)[8], Value(std::string("ab   "))) << "CHAR keeps its padding";
  EXPECT_EQ(Get(rows, "N", 3)[5], Value(std::int64_t{-7}));
  ASSERT_TRUE(std::holds_alternative<double>(Get(rows, "N", 4)[6]));
  EXPECT_DOUBLE_EQ(std::get<double>(Get(rows, "N", 4)[6]), 1234.56);
  EXPECT_EQ(Get(rows, "N", 5)[6], Value(0.1));
  EXPECT_EQ(Get(rows, "N", 6)[7], Value(stamp));
  EXPECT_EQ(Get(rows, "N", 7)[7], Value(Stamp{58850, 0})) << "2020-01-02, midnight";
  EXPECT_EQ(Get(rows, "N", 8)[4], Value(Blob{"line1\r\nline2"}));
  EXPECT_EQ(Get(rows, "N", 9)[2], Value(std::string("B")));
  EXPECT_EQ(Get(rows, "N", 9)[3], Value(Blob{std::string("\0\1\2", 3)}));

  // Change S and M, keep I and X, set D to NULL: the old values of S, D and
  // M are logged, a NULL marker for the new D.
  db_->Execute("UPDATE SRC SET S='new', D=NULL, M=? WHERE ID=1", {Blob{"line1\r\nline3"}});
  rows = Field2(2);
  EXPECT_EQ(Get(rows, "O", 1)[8], Value(std::string("sv\xE4")));
  EXPECT_EQ(Get(rows, "O", 5)[6], Value(0.1));
  EXPECT_EQ(Get(rows, "O", 8)[4], Value(Blob{"line1\r\nline2"}));
  EXPECT_EQ(rows.count({"O", 3}), 0u) << "unchanged integer";
  EXPECT_EQ(rows.count({"O", 9}), 0u) << "unchanged BLOB compared equal";
  EXPECT_EQ(Get(rows, "N", 5)[2], Value(std::string("N")));
  EXPECT_EQ(Get(rows, "N", 1)[8], Value(std::string("new")));
}

TEST_P(UdfLogPath, ReceivedValuesStoredByFieldInsertReadBack) {
  const std::string call =
      "EXECUTE PROCEDURE \"REPL$FIELD_INSERT\"(1, 50, 'N', ?, ?, NULL, ?, ?, ?, ?, ?, ?)";
  const Stamp stamp{2973483, 863999999};
  const std::string longText(kVarcharMax, 'w');
  db_->Execute(
      call, {std::int64_t{1}, std::string("S"), Null{}, Null{}, Null{}, Null{}, Null{}, longText});
  db_->Execute(call, {std::int64_t{2}, std::string("I"), Null{}, Null{}, std::int64_t{INT32_MIN},
                      Null{}, Null{}, Null{}});
  db_->Execute(call,
               {std::int64_t{3}, std::string("T"), Null{}, Null{}, Null{}, stamp, Null{}, Null{}});
  db_->Execute(
      call, {std::int64_t{4}, std::string("D"), Null{}, Null{}, Null{}, Null{}, -2.5e-300, Null{}});
  db_->Execute(call, {std::int64_t{5}, std::string("M"), Null{}, Blob{"memo"}, Null{}, Null{},
                      Null{}, Null{}});
  db_->Execute(call, {std::int64_t{6}, std::string("?"), Null{}, Null{}, std::int64_t{1}, Null{},
                      Null{}, Null{}});
  auto rows = Field2(50);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(Get(rows, "N", 1)[8], Value(longText));
  EXPECT_EQ(Get(rows, "N", 2)[5], Value(std::int64_t{INT32_MIN}));
  EXPECT_EQ(Get(rows, "N", 3)[7], Value(stamp));
  EXPECT_EQ(Get(rows, "N", 4)[6], Value(-2.5e-300));
  EXPECT_EQ(Get(rows, "N", 5)[4], Value(Blob{"memo"}));
  EXPECT_EQ(Get(rows, "N", 6)[2], Value(std::string("N"))) << "unknown type stored as NULL";
  EXPECT_EQ(Get(rows, "N", 6)[3], Value(Null{}));
}

INSTANTIATE_TEST_SUITE_P(Backends, UdfLogPath, ::testing::ValuesIn(test::AllBackends()));

}  // namespace
}  // namespace tandor::udf_test
