// Conflict reports that a real online run stores in the source's MAN table,
// shown as XML.
#include <gtest/gtest.h>

#include <regex>

#include "ReplFixture.h"
#include "apply/TargetDatabase.h"
#include "logging/Stream.h"

namespace tandor::test {
namespace {

class ConflictXmlOnline : public ReplTest {
 protected:
  // The XML of the MAN row of seqId, the time stamp replaced by "STAMP"
  // after checking its form.
  std::string XmlOfMan(int seqId) {
    // Reads the CONFLICT column in its own source transaction; a missing row fails the
    // expectation, and an empty stream is converted instead so the test goes on.
    TIBSQL q(&src_->db(), &src_->tr());
    src_->tr().StartTransaction();
    q.SetSQL("SELECT CONFLICT FROM REPL$MAN WHERE SEQID=" + std::to_string(seqId));
    q.ExecQuery();
    EXPECT_FALSE(q.Eof()) << "no MAN row for " << seqId;
    TMemoryStream s(q.Eof() ? std::string() : q.Fields(0).AsString());
    q.Close();
    src_->tr().Commit();
    std::string xml;
    engine_.ConflictsToXml(s, 0, xml);
    // The stamp must have a form like 2024-01-02T10:11:12 before it is masked, so the expected XML
    // does not depend on when the test runs.
    const std::regex stamp("stamp=\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\"");
    EXPECT_TRUE(std::regex_search(xml, stamp)) << xml;
    return std::regex_replace(xml, stamp, "stamp=\"STAMP\"");
  }
};

TEST_P(ConflictXmlOnline, ReportsOfTheOnlineRunReadAsXml) {
  CreateTable(
      "CREATE TABLE PARENT (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), AMOUNT "
      "NUMERIC(15,2), TS TIMESTAMP)");
  // Field conflicts are reported (option 0x10) for NAME, AMOUNT and TS.
  AddRelation(1, "PARENT", {{"ID", 1}, {"NAME", 2, 0x10}, {"AMOUNT", 2, 0x10}, {"TS", 2, 0x10}});
  Deploy();
  App({"INSERT INTO PARENT VALUES (1, 'one', 1.50, '2024-01-02 10:11:12.345')",
       "INSERT INTO PARENT VALUES (2, 'two', NULL, NULL)"});
  Replicate();
  ASSERT_EQ(Tgt1("SELECT COUNT(*) FROM PARENT"), "2\n");
  // The target diverges: row 1 gets a NAME that needs XML escapes and a null AMOUNT, and row 2 is
  // deleted, so both source updates conflict.
  tgt1_->Exec("UPDATE PARENT SET NAME='<target> & \"co\"', AMOUNT=NULL WHERE ID=1");
  tgt1_->Exec("DELETE FROM PARENT WHERE ID=2");
  App({"UPDATE PARENT SET NAME='new\r\nline', AMOUNT=2.50, TS='2025-06-07 08:09:10' WHERE ID=1",
       "UPDATE PARENT SET NAME='gone' WHERE ID=2"});
  // Read before the run, these are the SEQIDs of the two updates; the MAN table must end up with a
  // report for each of them.
  const std::string seqs = Src("SELECT SEQID FROM REPL$LOG ORDER BY SEQID");
  Replicate(roReportToSource | roExtendedCheck);
  ASSERT_EQ(Src("SELECT SEQID FROM REPL$MAN ORDER BY SEQID"), seqs) << log_.Text();
  // std::stoi stops at the first newline, which gives the first update's SEQID.
  const int first = std::stoi(seqs);
  // Only NAME and AMOUNT differ on the target, so TS is not listed. The source side carries the
  // log's old values and the target side the escaped current ones, with a null shown as an empty
  // element of fieldtype 8.
  EXPECT_EQ(XmlOfMan(first),
            "<conflicts>\r\n"
            "<conflict violation=\"field\" stamp=\"STAMP\" tgtdbid=\"2\">\r\n"
            "<sourcerecord>\r\n"
            "<value fieldname=\"NAME\" datatype=\"string\" fieldtype=\"1\">one</value>\r\n"
            // The log keeps the old NUMERIC value as text.
            "<value fieldname=\"AMOUNT\" datatype=\"string\" fieldtype=\"1\">1.50</value>\r\n"
            "</sourcerecord>\r\n"
            "<targetrecord relationname=\"PARENT\">\r\n"
            "<value fieldname=\"NAME\" datatype=\"string\" fieldtype=\"1\">"
            "&lt;target&gt; &amp; &quot;co&quot;</value>\r\n"
            "<value fieldname=\"AMOUNT\" datatype=\"null\" fieldtype=\"8\"/>\r\n"
            "</targetrecord>\r\n"
            "</conflict>\r\n"
            "</conflicts>\r\n");
  // Row 2 no longer exists on the target, so its update is reported as a primary_key violation
  // with empty records.
  EXPECT_EQ(XmlOfMan(first + 1),
            "<conflicts>\r\n"
            "<conflict violation=\"primary_key\" stamp=\"STAMP\" tgtdbid=\"2\">\r\n"
            "<sourcerecord/>\r\n"
            "<targetrecord relationname=\"PARENT\"/>\r\n"
            "</conflict>\r\n"
            "</conflicts>\r\n");
}

// Runs every test once for each backend that AllBackends returns.
INSTANTIATE_TEST_SUITE_P(Backends, ConflictXmlOnline, ::testing::ValuesIn(AllBackends()),
                         BackendTestName);

}  // namespace
}  // namespace tandor::test
