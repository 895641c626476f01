// Entry point of every C++ test program: a private sandbox for the process, then a Qt
// application on the offscreen platform, then GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>

namespace kestro_test {
void create_sandbox();
void remove_sandbox();
}  // namespace kestro_test

int main(int argc, char** argv) {
    kestro_test::create_sandbox();
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    kestro_test::remove_sandbox();
    return result;
}
