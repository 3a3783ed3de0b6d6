/*
 * Every setting of the whole machine is written to the settings file with
 * the value it holds: at factory settings, the file names each factory value.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "c64_harness.h"
#include "resources.h"
#include "services/testdir.h"

namespace {

TEST(SettingsFile, FactorySettingsAreWrittenAsTheirFactoryValues)
{
    harness_registry();
    ASSERT_EQ(resources_set_defaults(), 0);
    TestDir dir;
    std::string file = dir.file("ridori");
    testing::internal::CaptureStdout();
    ASSERT_EQ(resources_save(file.c_str()), 0);
    testing::internal::GetCapturedStdout();

    std::istringstream lines(dir.read("ridori"));
    std::string line, wrong;
    int checked = 0;
    while (std::getline(lines, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        std::string name = line.substr(0, eq), value = line.substr(eq + 1);
        resource_value_t factory = nullptr;
        ASSERT_EQ(resources_get_default_value(name.c_str(), &factory), 0) << name;
        std::string want;
        if (resources_query_type(name.c_str()) == RES_INTEGER) {
            want = std::to_string((int)(intptr_t)factory);
        } else {
            want = factory != nullptr ? "\"" + std::string((const char *)factory) + "\"" : "";
        }
        /* An empty name is kept as none; 99 asks the setter to choose. */
        bool resolved = (want == "\"\"" && value.empty())
                        || ((name == "VICIIVideoCache" || name == "SidModel") && want == "99");
        if (value != want && !resolved) {
            wrong += "  " + name + ": written " + value + ", factory " + want + "\n";
        }
        checked++;
    }
    EXPECT_GT(checked, 250);
    EXPECT_EQ(wrong, "") << "settings written with a value other than the one they hold";
}

} // namespace
