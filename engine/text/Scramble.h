#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tandor::text {

// Stored passwords are kept scrambled so that they do not stand in the
// configuration as plain text. Scrambling hides a password from a casual
// look; it is not encryption, anyone with this code can reverse it.
//
// Scrambled form: "~", the first scrambled character, the key symbol, the
// remaining scrambled characters (two characters longer than the plain text).

// Symbols "0".."9", "A".."Z", "a".."z" with indices 0..61.
inline constexpr std::string_view kScrambleSymbols =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Upper bounds (exclusive) of the Mirror ranges; the first range starts at 0.
// A code c in [lower, upper) maps to upper + lower - c - 1. Each range is one
// class of characters, so digits stay digits, letters stay letters of the
// same case, printable punctuation stays printable punctuation and control
// characters stay control characters: printable text scrambles to printable
// text. The last bound covers every 8-bit code.
inline constexpr std::array<std::uint16_t, 14> kMirrorBounds{
    32,   // 0..31     control characters
    33,   // 32        space (maps to itself)
    48,   // 33..47    ! " # $ % & ' ( ) * + , - . /
    58,   // 48..57    digits
    65,   // 58..64    : ; < = > ? @
    91,   // 65..90    upper-case letters
    97,   // 91..96    [ \ ] ^ _ `
    123,  // 97..122   lower-case letters
    127,  // 123..126  { | } ~
    128,  // 127       DEL (maps to itself)
    160,  // 128..159  upper control block
    161,  // 160       no-break space (maps to itself)
    192,  // 161..191  upper symbols
    256,  // 192..255  upper letters
};

// The self-inverse substitution defined by kMirrorBounds.
char MirrorChar(char c);

// Moves a symbol n places on in kScrambleSymbols (backwards for negative n);
// any other character is returned unchanged.
char RotateSymbol(char c, int n);

// The text begins with "~".
bool IsScrambled(std::string_view text);

// Scrambles plain text with a random key. Empty text stays empty.
std::string Scramble(std::string_view plain);

// Scrambles with the given key (0..61; std::invalid_argument otherwise).
std::string Scramble(std::string_view plain, int key);

// Reverses Scramble. Text that is not in the scrambled form (no "~", two
// characters or fewer, or no key symbol as third character) gives "".
std::string Unscramble(std::string_view scrambled);

// ScramblePassword: returns text unchanged when IsScrambled(text) already
// equals toScrambled, else scrambles or unscrambles it.
std::string ScramblePassword(std::string_view text, bool toScrambled);

}  // namespace tandor::text
