/*
 * Checks TBackgroundCall: Start runs a callable on another thread, Busy stays true until Wait,
 * Wait rethrows the callable's exception once and then has nothing left to report, a second Start
 * before Wait throws std::logic_error, and destruction blocks until the running call ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/BackgroundCall.h"

namespace tandor::test {
namespace {

TEST(BackgroundCall, RunsOnAnotherThreadAndReportsItsFailureOnce) {
  TBackgroundCall call;
  std::thread::id ranOn;
  call.Start([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_TRUE(call.Busy());
  call.Wait();
  EXPECT_FALSE(call.Busy());
  EXPECT_NE(ranOn, std::this_thread::get_id());

  call.Start([] { throw std::runtime_error("commit failed"); });
  EXPECT_THROW(
      {
        try {
          // Wait rethrows the callable's exception; the inner catch checks its message and
          // rethrows so that EXPECT_THROW also sees the type.
          call.Wait();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "commit failed");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_NO_THROW(call.Wait());  // collected: nothing left to report

  // A second call before the first was collected is a caller's fault.
  call.Start([] {});
  EXPECT_THROW(call.Start([] {}), std::logic_error);
  call.Wait();
}

TEST(BackgroundCall, DestructionWaitsForTheCallUnderWay) {
  std::atomic<bool> done{false};
  {
    TBackgroundCall call;
    call.Start([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      done = true;
    });
  }
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace tandor::test
