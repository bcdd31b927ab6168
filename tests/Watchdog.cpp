// A unit test that runs for more than 10 s has hung (a codec that loops for
// ever, say): SIGALRM then ends the test binary, and with it the test, as a
// failure rather than a silent wait for ctest's limit.
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class Watchdog : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override
    {
        alarm(10);
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        alarm(0);
    }
};

const bool Watching = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
    return true;
}();

} // namespace
