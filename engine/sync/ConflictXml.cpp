/*
 * Turns a binary stream of conflict records into XML text. ConflictsToXmlText reads records back
 * to back, and ConflictElement decodes each one: a fixed header, the relation name, then pairs of
 * source and target field values. ValueElement peeks at each value's type letter before ReadValue
 * consumes the value. Element builds every tag, and XmlEscape prepares text for attributes and
 * content. The prolog bits decide whether an XML declaration and a DOCTYPE line come before the
 * root element.
 */
#include "sync/ConflictXml.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <vector>

#include "DateTime.h"
#include "apply/ConflictReport.h"
#include "core/Tandor.h"
#include "encoding/PackageIO.h"
#include "encoding/PackageValue.h"

namespace tandor {

namespace {

struct Attribute {
  std::string Name;
  std::string Value;  // escaped
};

// "<name attrs>content</name>" or "<name attrs/>"; containers put a line
// break after their start tag.
std::string Element(const std::string& name, const std::vector<Attribute>& attributes,
                    const std::string& content, bool container) {
  std::string out = "<" + name;
  for (const auto& a : attributes) out += " " + a.Name + "=\"" + a.Value + "\"";
  // Empty content gives a self-closing tag, so a record with no values is written as
  // "<sourcerecord/>".
  if (content.empty()) return out + "/>\r\n";
  out += container ? ">\r\n" : ">";
  return out + content + "</" + name + ">\r\n";
}

std::string StampText(TDateTime value) {
  const DateParts p = DecodeDateTime(value);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", p.Year, p.Month, p.Day, p.Hour,
                     p.Minute, p.Second);
}

std::string ValueText(const Variant& v) {
  if (v.IsEmpty()) return {};
  if (v.Is<TDateTime>()) return StampText(v.Get<TDateTime>());
  if (v.Is<std::string>()) return XmlEscape(v.Get<std::string>());
  return v.AsString();
}

const char* DataTypeName(char letter) {
  switch (letter) {
    case 'B':
      return "byte";
    case 'C':
    case 'H':
      return "string";
    case 'D':
      return "date";
    case 'F':
      return "float";
    case 'I':
      return "integer";
    case 'J':
      return "int64";
    case 'M':
      return "memo";
    case 'N':
      return "null";
    case 'O':
      return "binary";
    case 'S':
      return "datetime";
    case 'T':
      return "time";
    default:
      BadPackage();
  }
}

const char* ViolationName(uint8_t kind) {
  switch (kind) {
    case 0:
      return "unknown";
    case 1:
      return "primary_key";
    case 2:
      return "record";
    case 3:
      return "field";
    default:
      BadPackage();
  }
}

// The name is one length byte followed by that many bytes, so it holds at most 255 bytes.
std::string ShortString(TStream& s) { return ReadPackageBytes(s, ReadByte(s)); }

// One field value as a value element; nothing for an absent value.
std::string ValueElement(TStream& s, const std::string& fieldName) {
  // The type letter is read and the stream is rewound, so ReadValue still sees the whole value
  // including its letter.
  const int64_t at = s.Position();
  const char letter = static_cast<char>(ReadByte(s));
  s.SetPosition(at);
  uint8_t dataType = 0;
  const Variant v = ReadValue(s, true, dataType);
  // The value was already read, so the stream is past it; only its output is dropped.
  if (letter == ' ') return {};
  return Element("value",
                 {{"fieldname", XmlEscape(fieldName)},
                  {"datatype", DataTypeName(letter)},
                  {"fieldtype", std::to_string(dataType)}},
                 ValueText(v), false);
}

std::string ConflictElement(TStream& s) {
  // Header layout: byte 0 is the violation kind, bytes 1-9 the stamp, bytes 10-13 a little-endian
  // id and bytes 14-15 a little-endian entry count.
  const std::string head = ReadPackageBytes(s, 16);
  const uint8_t kind = static_cast<uint8_t>(head[0]);
  const TDateTime stamp = DecodeStamp9(head.substr(1, 9));
  const int32_t dbId = FromLE<int32_t>(head.data() + 10);
  const uint16_t entries = FromLE<uint16_t>(head.data() + 14);
  const std::string relation = ShortString(s);
  std::string source, target;
  // Each entry is source name, source value, target name, target value in that order; reading them
  // in another order would misalign every later record.
  for (uint16_t i = 0; i < entries; ++i) {
    const std::string sourceName = ShortString(s);
    source += ValueElement(s, sourceName);
    const std::string targetName = ShortString(s);
    target += ValueElement(s, targetName);
  }
  const std::string content =
      Element("sourcerecord", {}, source, true) +
      Element("targetrecord", {{"relationname", XmlEscape(relation)}}, target, true);
  return Element("conflict",
                 {{"violation", ViolationName(kind)},
                  {"stamp", StampText(stamp)},
                  {"tgtdbid", std::to_string(dbId)}},
                 content, true);
}

// Length of the UTF-8 sequence at text[i], 0 when it is not valid UTF-8.
size_t Utf8Length(const std::string& text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  size_t n;
  if (c < 0x80) return 1;
  // Lead bytes 0x80-0xC1 and 0xF5-0xFF start no sequence and return 0.
  if (c >= 0xC2 && c <= 0xDF)
    n = 2;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4;
  else
    return 0;
  // A sequence cut off by the end of the text counts as invalid.
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

std::string XmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t n = Utf8Length(text, i);
      if (n) {
        out.append(text, i, n);
        i += n;
      } else {
        // A byte that starts no valid sequence is taken as a Latin-1 code point and re-encoded as
        // two bytes, e.g. 0xE9 becomes 0xC3 0xA9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
        ++i;
      }
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // Control characters become two-digit hex references, e.g. a tab (9) becomes "&#x09;".
        if (c < 32)
          out += fmt::sprintf("&#x%.2x;", c);
        else
          out += static_cast<char>(c);
    }
    ++i;
  }
  return out;
}

std::string ConflictsToXmlText(TStream& stream, uint8_t prolog) {
  std::string conflicts;
  while (stream.Position() < stream.Size()) conflicts += ConflictElement(stream);
  // No records gives an empty string, with no declaration and no root element.
  if (conflicts.empty()) return {};
  std::string xml;
  // Either of the low two bits adds the declaration, while bit 1 also adds the DOCTYPE: prolog 1
  // gives only the declaration, and prolog 2 or 3 gives both.
  if (prolog & 3) xml += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
  if (prolog & 2)
    xml += fmt::sprintf("<!DOCTYPE %s SYSTEM \"%s\">\r\n", "conflicts", "conflicts.dtd");
  return xml + Element("conflicts", {}, conflicts, true);
}

void TTandor::ConflictsToXml(::TStream& stream, uint8_t prolog, std::string& xml) {
  // Any earlier content of xml is replaced, and it is set to empty when the stream holds no
  // records.
  xml = ConflictsToXmlText(stream, prolog);
}

}  // namespace tandor
