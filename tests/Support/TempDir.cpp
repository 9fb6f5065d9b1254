#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace ke::test
{
TempDir::TempDir()
{
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    const auto* info = unit.current_test_info();
    // Outside a test (a suite's set-up) the folder is the process's own:
    // ctest runs each test of a suite in a process of its own, side by
    // side, and each sets the suite up.
    const auto* suite = unit.current_test_suite();
    std::string name = info    ? std::string(info->test_suite_name()) + "." + info->name()
                       : suite ? std::string(suite->name()) + "." + std::to_string(::getpid())
                               : "adhoc." + std::to_string(::getpid());
    for (char& c : name)
        if (c == '/')
            c = '_';
    m_path = std::filesystem::path(KE_TEST_TEMP_ROOT) / name;
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path);
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}
} // namespace ke::test
