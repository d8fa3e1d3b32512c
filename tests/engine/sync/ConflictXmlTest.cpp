// Conflict reports as XML, from reports built by the writers' own report
// class (and a few hand-made bytes for what the writers never produce).
#include <gtest/gtest.h>

#include "DateTime.h"
#include "ErrorOf.h"
#include "apply/ConflictReport.h"
#include "apply/ReplLogField.h"
#include "core/Tandor.h"
#include "logging/Stream.h"
#include "sync/ConflictXml.h"

namespace tandor::test {
namespace {

// Builds a TDateTime from calendar parts, with frac going into Fraction. The expected stamps show
// the XML drops the fraction, so 05:06:07 with fraction 8900 prints as "2024-03-04T05:06:07".
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int frac = 0) {
  DateParts p;
  p.Year = y, p.Month = mo, p.Day = d, p.Hour = h, p.Minute = mi, p.Second = s, p.Fraction = frac;
  return EncodeDateTime(p);
}

// Runs the engine's converter over bytes read from an in-memory stream. The tests show that prolog
// 0 gives the bare document, 1 puts the XML declaration in front and 3 adds the DOCTYPE line after
// the declaration.
std::string Xml(const std::string& bytes, uint8_t prolog = 0) {
  TMemoryStream s(bytes);
  TTandor engine;
  std::string xml;
  engine.ConflictsToXml(s, prolog, xml);
  return xml;
}

// A field conflict with values of every kind the writers encode, then a
// record conflict without entries.
std::string TwoReports() {
  TConflictReport field;
  field.Begin(At(2024, 3, 4, 5, 6, 7, 8900), 2, "PARENT");
  field.SetKind(kConflictField);
  // Each call records one pair of source and target values and counts it. In the expected XML a
  // target value made from an empty Variant is left out of targetrecord, while a source value made
  // by MakeNull still appears with datatype "null".
  auto entry = [&](const char* s, Variant sv, uint8_t st, const char* t, Variant tv, uint8_t tt) {
    field.AddEntry(s, sv, st, t, tv, tt);
    field.CountEntry();
  };
  entry("NAME", "a<b>&\"c\"\r\n\xc3\xa9", fdString, "NAME", "tgt", fdString);
  entry("AMOUNT", Variant::MakeNull(), fdBCD, "AMOUNT", "12.50", fdBCD);
  entry("TS", At(2024, 1, 2, 10, 11, 12, 3450), fdDateTime, "TS", Variant(), fdDateTime);
  // 9007199254740993 is 2^53+1, which a double cannot hold exactly, so the exact digits in the
  // output show the int64 value never passes through floating point.
  entry("BIG", int64_t{9007199254740993}, fdLargeint, "BIG", int32_t{5}, fdInteger);
  entry("DBL", 0.5, fdFloat, "D", At(2024, 2, 29), fdDate);
  // The expected output writes the blob one character per byte: 0x00 as a character reference and
  // 0xFF as its two-byte UTF-8 form.
  entry("DATA", std::string("\x00\xff", 2), fdBlob, "NOTE", "x", fdMemo);
  TConflictReport record;
  record.Begin(At(2024, 3, 4, 5, 6, 8), 3, "CHILD");
  record.SetKind(kConflictRecord);
  // The two reports are simply concatenated, and the converter reads them one after the other into
  // a single conflicts element.
  return field.Bytes() + record.Bytes();
}

TEST(ConflictXml, ReportsBecomeConflictElementsByteForByte) {
  const std::string expected =
      "<conflicts>\r\n"
      "<conflict violation=\"field\" stamp=\"2024-03-04T05:06:07\" tgtdbid=\"2\">\r\n"
      "<sourcerecord>\r\n"
      "<value fieldname=\"NAME\" datatype=\"string\" fieldtype=\"1\">"
      "a&lt;b&gt;&amp;&quot;c&quot;&#x0d;&#x0a;\xc3\xa9</value>\r\n"
      "<value fieldname=\"AMOUNT\" datatype=\"null\" fieldtype=\"8\"/>\r\n"
      "<value fieldname=\"TS\" datatype=\"datetime\" "
      "fieldtype=\"11\">2024-01-02T10:11:12</value>\r\n"
      "<value fieldname=\"BIG\" datatype=\"int64\" fieldtype=\"25\">9007199254740993</value>\r\n"
      "<value fieldname=\"DBL\" datatype=\"float\" fieldtype=\"6\">0.5</value>\r\n"
      "<value fieldname=\"DATA\" datatype=\"binary\" fieldtype=\"15\">&#x00;\xc3\xbf</value>\r\n"
      "</sourcerecord>\r\n"
      "<targetrecord relationname=\"PARENT\">\r\n"
      "<value fieldname=\"NAME\" datatype=\"string\" fieldtype=\"1\">tgt</value>\r\n"
      "<value fieldname=\"AMOUNT\" datatype=\"string\" fieldtype=\"8\">12.50</value>\r\n"
      "<value fieldname=\"BIG\" datatype=\"integer\" fieldtype=\"3\">5</value>\r\n"
      "<value fieldname=\"D\" datatype=\"date\" fieldtype=\"9\">2024-02-29T00:00:00</value>\r\n"
      "<value fieldname=\"NOTE\" datatype=\"memo\" fieldtype=\"16\">x</value>\r\n"
      "</targetrecord>\r\n"
      "</conflict>\r\n"
      "<conflict violation=\"primary_key\" stamp=\"2024-03-04T05:06:08\" tgtdbid=\"3\">\r\n"
      "<sourcerecord/>\r\n"
      "<targetrecord relationname=\"CHILD\"/>\r\n"
      "</conflict>\r\n"
      "</conflicts>\r\n";
  EXPECT_EQ(Xml(TwoReports()), expected);
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
  EXPECT_EQ(Xml(TwoReports(), 1), declaration + expected);
  EXPECT_EQ(Xml(TwoReports(), 3),
            declaration + "<!DOCTYPE conflicts SYSTEM \"conflicts.dtd\">\r\n" + expected);
  // A stream read from the middle converts what is left.
  TMemoryStream s("garbage" + TwoReports());
  // "garbage" is 7 bytes long, so position 7 is the first byte of the first report.
  s.SetPosition(7);
  std::string xml;
  TTandor().ConflictsToXml(s, 0, xml);
  EXPECT_EQ(xml, expected);
}

// With no report at all the output is empty even with prolog 3, so no declaration or DOCTYPE is
// written on its own.
TEST(ConflictXml, EmptyConflictGivesNoDocument) { EXPECT_EQ(Xml("", 3), ""); }

TEST(ConflictXml, ByteValuesAndViolationKinds) {
  TConflictReport r;
  r.Begin(At(2023, 12, 31, 23, 59, 59), -1, "T");
  std::string bytes = r.Bytes();
  bytes += std::string(
      "\x01"
      "F"
      "B\x05\x01",
      5);  // a byte value 1 of field type 5
  bytes += std::string(
      "\x01"
      "G"
      " \x05",
      4);  // an absent target value
  bytes[14] = 1;
  // The report gets no SetKind call and is expected to show violation "unknown". The byte value 1
  // prints as "True", and the absent target value leaves targetrecord with no value elements.
  EXPECT_EQ(Xml(bytes),
            "<conflicts>\r\n"
            "<conflict violation=\"unknown\" stamp=\"2023-12-31T23:59:59\" tgtdbid=\"-1\">\r\n"
            "<sourcerecord>\r\n"
            "<value fieldname=\"F\" datatype=\"byte\" fieldtype=\"5\">True</value>\r\n"
            "</sourcerecord>\r\n"
            "<targetrecord relationname=\"T\"/>\r\n"
            "</conflict>\r\n"
            "</conflicts>\r\n");
  // Byte 0 carries the violation kind: 2 is expected to come out as "record" here, while 4 is
  // refused in the next test.
  bytes[0] = 2;
  EXPECT_NE(Xml(bytes).find("violation=\"record\""), std::string::npos);
}

TEST(ConflictXml, MalformedReportsAreRefused) {
  const std::string good = TwoReports();
  std::string badKind = good;
  badKind[0] = 4;
  std::string badLetter = good;
  // The first value of the first entry: head, name, field name "NAME".
  badLetter[16 + 7 + 5] = 'X';
  for (const std::string& bytes :
       {badKind, badLetter, good.substr(0, 10), good.substr(0, good.size() - 3)}) {
    EXPECT_EQ(ErrorOf([&] { Xml(bytes); }), "Bad package");
  }
}

}  // namespace
}  // namespace tandor::test
