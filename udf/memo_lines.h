#pragma once
// Splits text fed in pieces into lines the way a text editor shows them: a
// line ends at CR LF, LF or a lone CR; the text after the last line break is
// a line when it is not empty, so "a\r\nb" and "a\r\nb\r\n" both have two
// lines and an empty text has none.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tandor::udf {

class MemoLines {
 public:
  // wanted: zero-based index of the line whose text is kept (-1: none);
  // at most maxLength bytes of it are kept.
  explicit MemoLines(std::int64_t wanted = -1, std::size_t maxLength = 0);

  void Feed(std::span<const std::byte> data);
  // Number of lines of everything fed so far, counting an unfinished last one.
  std::int64_t Count() const { return complete_ + (inLine_ ? 1 : 0); }
  // True once the wanted line has ended: the rest need not be read.
  bool WantedDone() const { return wanted_ >= 0 && complete_ > wanted_; }
  const std::string& WantedText() const { return text_; }

 private:
  std::int64_t wanted_;
  std::size_t maxLength_;
  std::int64_t complete_ = 0;  // lines ended by a line break
  bool inLine_ = false;        // bytes seen since the last break
  bool afterCR_ = false;       // the last byte was CR: a following LF belongs to it
  std::string text_;
};

}  // namespace tandor::udf
