/*
 * Picks the seed of one test, either from TANDOR_TEST_SEED or from std::random_device. It prints
 * the seed, records it as a gtest property, and keeps a ScopedTrace naming it in every failure
 * while the object lives.
 */
#include "TestSeed.h"

#include <cstdlib>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>

namespace tandor::test {

std::optional<uint32_t> SeedFromEnvironment() {
  const char* text = std::getenv("TANDOR_TEST_SEED");
  if (!text || !*text) return std::nullopt;
  const std::string s(text);
  // A limit of at most 10 digits keeps stoull from overflowing. A value such as 4294967296 passes
  // this check and is rejected by the next one.
  if (s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos)
    throw std::invalid_argument("TANDOR_TEST_SEED \"" + s + "\" is not a decimal number");
  const unsigned long long value = std::stoull(s);
  if (value > UINT32_MAX)
    throw std::invalid_argument("TANDOR_TEST_SEED \"" + s + "\" is larger than 4294967295");
  return static_cast<uint32_t>(value);
}

uint32_t TestSeed::Choose() {
  const std::optional<uint32_t> given = SeedFromEnvironment();
  const uint32_t seed = given ? *given : std::random_device{}();
  std::cout << "Random seed " << seed << " (TANDOR_TEST_SEED=" << seed << " repeats this run)"
            << std::endl;
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  return seed;
}

TestSeed::TestSeed()
    : value_(Choose()), trace_(__FILE__, __LINE__, "TANDOR_TEST_SEED=" + std::to_string(value_)) {}

}  // namespace tandor::test
