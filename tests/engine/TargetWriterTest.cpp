#include <gtest/gtest.h>

#include "ReplFixture.h"

namespace tandor::test {
namespace {

}  // namespace
}  // namespace tandor::test
