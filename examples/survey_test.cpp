// The survey example in a private /dev: each kind of missing port is shown
// with its reason, and a permission refused names the owning group.

#include "private_dev.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing::ContainsRegex;
using testing::HasSubstr;

TEST(survey_example, explains_each_missing_port) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_NOBODY();
    trajet_test::private_dev dev;
    dev.add_pty("ttyUSB0").set_mode(0666);
    trajet_test::pseudo_terminal& guarded = dev.add_pty("ttyS1");
    const group* dialout = ::getgrnam("dialout");
    const gid_t owner = dialout != nullptr ? dialout->gr_gid : 20;
    ASSERT_EQ(::chown(guarded.path().c_str(), 0, owner), 0);
    guarded.set_mode(0660);
    std::ofstream("/dev/ttyFile") << "data";
    ASSERT_EQ(::chmod("/dev/ttyFile", 0666), 0);

    const trajet_test::program_result r = trajet_test::run_program(TRAJET_SURVEY, "", true);

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("PORT"));
    EXPECT_THAT(r.out, ContainsRegex("/dev/ttyUSB0 +disponible"));
    EXPECT_THAT(r.out, ContainsRegex("/dev/ttyS1 +accès refusé .*groupe propriétaire : " +
                                     std::string(dialout != nullptr ? "dialout" : "")));
    EXPECT_THAT(r.out, ContainsRegex("/dev/ttyFile +pas un port série"));
}

}  // namespace
