#pragma once
// Conflict reports (the binary form the target writers store in MAN rows)
// as an XML document: one conflict element per report, each with the source
// record's and the target record's values of the fields in conflict.
#include <cstdint>
#include <string>

class TStream;

namespace tandor {

// Reads the reports from the stream's position to its end. prolog bit 0 or
// 1 adds the XML declaration, bit 1 also the document type line. A stream
// with nothing left gives an empty text; a malformed report raises
// ETandorError "Bad package".
std::string ConflictsToXmlText(TStream& stream, uint8_t prolog);

// Text as XML content or attribute value: UTF-8 (bytes that are not valid
// UTF-8 are taken as Latin-1), "&", "<", ">" and '"' as entities, control
// characters as "&#x..;" references.
std::string XmlEscape(const std::string& text);

}  // namespace tandor
