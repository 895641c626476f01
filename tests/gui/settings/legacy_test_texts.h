#pragma once

// The older windows' tests compare shown texts with the English table.

#include "core/translations.h"

#include <gtest/gtest.h>

namespace legacy_test {

class english_texts : public ::testing::Environment {
public:
    void SetUp() override { translations::instance()->load_language("en"); }
};

// Registered once per test program, before the first test runs.
inline ::testing::Environment* const english = ::testing::AddGlobalTestEnvironment(new english_texts);

}  // namespace legacy_test
