// Entry point of every C++ test program: a private sandbox for the process, then a Qt
// application on the offscreen platform, then GoogleTest. After each test every platform knob
// and every seam goes back to its default, so no test leaks its doubles into the next.
#include "core/seam.h"
#include "platform/test_knobs.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <QApplication>


namespace {

class reset_after_each_test : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        plat::reset_test_knobs();
        seams::reset_all();
    }
};

}  // namespace

int main(int argc, char** argv) {
    kestro_test::create_sandbox();
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        ::testing::UnitTest::GetInstance()->listeners().Append(new reset_after_each_test);
        result = RUN_ALL_TESTS();
    }
    kestro_test::remove_sandbox();
    return result;
}
