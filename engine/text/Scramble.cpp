/*
 * Reversibly rearranges short text such as passwords into a form that starts with "~". Scramble
 * takes the characters in the order given by TakeOrder, mirrors each one, rotates it among
 * kScrambleSymbols by key times the number of characters still to come, and puts the key symbol
 * after the first output character. Unscramble reads the key at index 2 and undoes the steps in
 * reverse.
 */
#include "Scramble.h"

#include <random>
#include <stdexcept>
#include <vector>

namespace tandor::text {

namespace {

constexpr int kSymbolCount = static_cast<int>(kScrambleSymbols.size());

int SymbolIndex(char c) {
  const auto i = kScrambleSymbols.find(c);
  return i == std::string_view::npos ? -1 : static_cast<int>(i);
}

int RandomKey() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, kSymbolCount - 1)(engine);
}

// The positions of the plain text in the order scrambling takes them out:
// p advances by (key and 7) through the shrinking text.
std::vector<std::size_t> TakeOrder(std::size_t length, int key) {
  // Example with length 3 and key 2: p becomes 2 and takes 2, leaving [0,1]. p becomes (2+2)%2=0
  // and takes 0, leaving [1]. p becomes 0 and takes 1, so the order is [2,0,1].
  std::vector<std::size_t> remaining(length);
  for (std::size_t i = 0; i < length; ++i) remaining[i] = i;
  std::vector<std::size_t> order;
  order.reserve(length);
  std::size_t p = 0;
  while (!remaining.empty()) {
    p = (p + static_cast<std::size_t>(key & 7)) % remaining.size();
    order.push_back(remaining[p]);
    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(p));
  }
  return order;
}

}  // namespace

char MirrorChar(char c) {
  const unsigned code = static_cast<unsigned char>(c);
  unsigned lower = 0;
  for (const unsigned upper : kMirrorBounds) {
    // Within each band [lower, upper), a code is reflected as upper+lower-code-1. With a band of
    // 0..10, code 3 gives 6. Codes at or past the last bound give '\0'.
    if (code < upper)
      return static_cast<char>(static_cast<unsigned char>(upper + lower - code - 1));
    lower = upper;
  }
  return '\0';
}

char RotateSymbol(char c, int n) {
  const int index = SymbolIndex(c);
  // Characters outside kScrambleSymbols pass through unrotated.
  if (index < 0) return c;
  // % keeps the sign of n, as the scrambled form requires.
  return kScrambleSymbols[static_cast<std::size_t>((index + n % kSymbolCount + kSymbolCount) %
                                                   kSymbolCount)];
}

bool IsScrambled(std::string_view text) { return !text.empty() && text.front() == '~'; }

std::string Scramble(std::string_view plain) { return Scramble(plain, RandomKey()); }

std::string Scramble(std::string_view plain, int key) {
  // The key must index kScrambleSymbols, because that symbol is written into the output. Empty
  // text stays empty and gets no "~".
  if (key < 0 || key >= kSymbolCount) throw std::invalid_argument("Scramble key must be 0..61");
  if (plain.empty()) return {};
  const std::vector<std::size_t> order = TakeOrder(plain.size(), key);
  std::string out;
  out.reserve(plain.size() + 2);
  out += '~';
  for (std::size_t i = 0; i < order.size(); ++i) {
    const int following = static_cast<int>(order.size() - i - 1);
    out += RotateSymbol(MirrorChar(plain[order[i]]), following * key);
    if (i == 0) out += kScrambleSymbols[static_cast<std::size_t>(key)];
  }
  return out;
}

std::string Unscramble(std::string_view scrambled) {
  // The shortest scrambled form is "~", one character and the key symbol. Anything shorter, or a
  // key character not in kScrambleSymbols, yields an empty string.
  if (!IsScrambled(scrambled) || scrambled.size() <= 2) return {};
  const int key = SymbolIndex(scrambled[2]);
  if (key < 0) return {};
  std::string body;
  body.reserve(scrambled.size() - 2);
  body += scrambled[1];
  // body drops the "~" at index 0 and the key at index 2, restoring the rotated characters in
  // output order for the inverse loop.
  body.append(scrambled.substr(3));

  const std::vector<std::size_t> order = TakeOrder(body.size(), key);
  std::string plain(body.size(), '\0');
  for (std::size_t i = 0; i < body.size(); ++i) {
    const int following = static_cast<int>(body.size() - i - 1);
    plain[order[i]] = MirrorChar(RotateSymbol(body[i], -following * key));
  }
  return plain;
}

std::string ScramblePassword(std::string_view text, bool toScrambled) {
  // Text already in the requested form is returned as it is, so repeated calls do not scramble
  // twice.
  if (IsScrambled(text) == toScrambled) return std::string(text);
  return toScrambled ? Scramble(text) : Unscramble(text);
}

}  // namespace tandor::text
