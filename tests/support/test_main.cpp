// Entry point of every test executable: GoogleTest plus the leak-checking environment.
#include <gtest/gtest.h>

namespace morvane_test {
void register_leak_check();
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    morvane_test::register_leak_check();
    return RUN_ALL_TESTS();
}
