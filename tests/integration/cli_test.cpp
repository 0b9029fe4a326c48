#include <gtest/gtest.h>

#include "support/support.h"

namespace slt::testing {
namespace {

TEST(Cli, HelpExitsZero) {
    const RunResult r = runRunner({"-h"});
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace slt::testing
