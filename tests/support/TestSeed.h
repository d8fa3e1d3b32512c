#pragma once
// Seeds of tests that act at random moments (runs killed after a random
// delay). A failure must be repeatable: the seed comes from the environment
// variable TANDOR_TEST_SEED when it is set, else from the system's random
// source; either way it is printed, recorded in the test's XML result and
// named in every failure message while the seed object lives.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace tandor::test {

// The seed TANDOR_TEST_SEED gives (decimal), none when unset or empty.
// Throws std::invalid_argument for any other text.
std::optional<uint32_t> SeedFromEnvironment();

// The seed of one test: announced on stdout as "Random seed <n>
// (TANDOR_TEST_SEED=<n> repeats this run)" and recorded as the test's
// property "seed". Create it in the test body.
class TestSeed {
 public:
  TestSeed();
  TestSeed(const TestSeed&) = delete;
  TestSeed& operator=(const TestSeed&) = delete;
  uint32_t Value() const { return value_; }

 private:
  static uint32_t Choose();
  uint32_t value_;
  ::testing::ScopedTrace trace_;
};

}  // namespace tandor::test
