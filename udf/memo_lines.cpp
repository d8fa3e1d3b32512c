/*
 * Walks fed bytes through a state machine that counts line breaks and keeps the wanted line's
 * bytes, with state carried across pieces.
 */
#include "memo_lines.h"

namespace tandor::udf {

MemoLines::MemoLines(std::int64_t wanted, std::size_t maxLength)
    : wanted_(wanted), maxLength_(maxLength) {}

void MemoLines::Feed(std::span<const std::byte> data) {
  for (const std::byte b : data) {
    const char c = static_cast<char>(b);
    if (afterCR_) {
      afterCR_ = false;
      // An LF just after CR, even across pieces, ends no extra line.
      if (c == '\n') continue;
    }
    if (c == '\r' || c == '\n') {
      ++complete_;
      inLine_ = false;
      afterCR_ = c == '\r';
      continue;
    }
    inLine_ = true;
    if (complete_ == wanted_ && text_.size() < maxLength_) text_.push_back(c);
  }
}

}  // namespace tandor::udf
