/*
 * Registers the program as handler for its URL schemes and checks the result from outside, by
 * asking xdg-mime which desktop entry it would open. The fixture moves the system root and the XDG
 * folders into a temporary tree, so nothing on the real desktop is read or changed by the
 * registration. Tests write desktop entries and mimeapps files by hand to play another program's
 * handler, then check who keeps the scheme. The environment has to be in place before a path
 * helper or a child process is used, since both depend on it.
 */
#include "link/url_schemes.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/text.h"
#include "link/desktop_entry.h"
#include "platform/system/system.h"
#include "support/process/child_process.h"
#include "support/tempenv/temp_env.h"

namespace wl::link {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// xdg-utils in generic mode, every XDG folder inside the test's own.
class Schemes : public ::testing::Test {
 protected:
  test::IsolatedFolders folders;
  void SetUp() override {
    folders.env.set("TN_SYSTEM_ROOT", (folders.root / "sys").string());
    folders.env.set("XDG_CONFIG_HOME", (folders.root / "xdgconfig").string());
    folders.env.set("XDG_DATA_HOME", (folders.root / "xdgdata").string());
    folders.env.set("XDG_CONFIG_DIRS", (folders.root / "etcxdg").string());
    // This folder lies inside TN_SYSTEM_ROOT, so xdg-mime finds the entries that a machine-wide
    // registration writes there.
    folders.env.set("XDG_DATA_DIRS", (folders.root / "sys/usr/local/share").string());
    // A desktop named in the environment could steer xdg-mime to that desktop's own tools instead
    // of the generic lookup.
    folders.env.unset("XDG_CURRENT_DESKTOP");
    folders.env.unset("DISPLAY");
    folders.env.unset("SUDO_UID");
    folders.env.unset("PKEXEC_UID");
  }
  std::string run(std::vector<std::string> argv) {
    test::ChildProcess child(std::move(argv));
    auto code = child.wait_exit(60s);
    // EXPECT is used because the function returns a value, and gtest allows ASSERT in void
    // functions only. After a failure the output is still returned, so the caller's comparison may
    // fail as well.
    EXPECT_EQ(code, 0) << child.output();
    return trimmed(child.output());
  }
  // Plays another program that owns the scheme: an entry with a usable Exec line plus a default
  // that names it. An ASSERT failing in here leaves just this helper, and the calling test goes
  // on.
  void write_foreign_handler(SchemeRoot root, const std::string& scheme) {
    auto folder = root == SchemeRoot::Machine ? machine_applications_folder() : user_applications_folder();
    ASSERT_TRUE(write_entry_file(folder / "foreign.desktop",
                                 "[Desktop Entry]\nType=Application\nName=F\nExec=/bin/true %u\n"));
    ASSERT_TRUE(write_entry_file(mimeapps_path(root), "# keep\n[Default Applications]\nx-scheme-handler/" + scheme +
                                                          "=foreign.desktop;\ntext/html=ff.desktop\n"));
  }
};

TEST_F(Schemes, PerUserSchemesAreWhatXdgMimeFinds) {
  EXPECT_FALSE(url_handler_points_here());
  ASSERT_TRUE(ensure_url_schemes());
  EXPECT_TRUE(url_handler_points_here());
  for (auto scheme : {own_scheme, product_scheme}) {
    EXPECT_EQ(run({"/usr/bin/xdg-mime", "query", "default", "x-scheme-handler/" + std::string(scheme)}), scheme_entry_id(scheme));
    // The returned text is ignored; the check is the exit code 0 that run expects.
    run({"/usr/bin/desktop-file-validate", scheme_entry_path(SchemeRoot::User, scheme).string()});
  }
}

TEST_F(Schemes, MachineWideSchemesAreFoundThroughTheMenuFolder) {
  ASSERT_TRUE(register_url_schemes("/opt/Wendloop/wendloop", true));
  EXPECT_EQ(run({"/usr/bin/xdg-mime", "query", "default", "x-scheme-handler/wendloop"}), scheme_entry_id(own_scheme));
  // Machine-wide entries do not make the user's handler point here.
  EXPECT_FALSE(url_handler_points_here());
}

// A default set by another program, machine-wide or per user, must keep the product scheme. The
// program's own scheme is still registered, and leaving the claimed one alone counts as success,
// so the call returns true.
TEST_F(Schemes, AForeignProductHandlerStays) {
  for (auto root : {SchemeRoot::Machine, SchemeRoot::User}) {
    SCOPED_TRACE(root == SchemeRoot::Machine ? "machine" : "user");
    write_foreign_handler(root, "tarnovelle");
    ASSERT_TRUE(register_url_schemes(*platform::running_program_path(), false));
    EXPECT_FALSE(fs::exists(scheme_entry_path(SchemeRoot::User, product_scheme)));
    EXPECT_TRUE(fs::exists(scheme_entry_path(SchemeRoot::User, own_scheme)));
    EXPECT_EQ(run({"/usr/bin/xdg-mime", "query", "default", "x-scheme-handler/tarnovelle"}), "foreign.desktop");
    // Clears the tree between the two passes. Otherwise the machine-wide handler of the first pass
    // would still be there in the second and could hide a failure to notice the user's handler.
    fs::remove_all(folders.root / "sys");
    fs::remove_all(folders.root / "xdgconfig");
    fs::remove_all(folders.root / "xdgdata");
  }
}

// A default counts as a claim if its entry can start something. Here Exec holds just spaces at
// first, and then the default names an entry file that does not exist.
TEST_F(Schemes, AForeignDefaultWithoutExecOrEntryDoesNotClaim) {
  ASSERT_TRUE(write_entry_file(user_applications_folder() / "foreign.desktop", "[Desktop Entry]\nName=F\nExec=  \n"));
  ASSERT_TRUE(write_entry_file(mimeapps_path(SchemeRoot::User),
                               "[Default Applications]\nx-scheme-handler/tarnovelle=foreign.desktop;\n"));
  EXPECT_FALSE(scheme_claimed_by_other(product_scheme, true));
  ASSERT_TRUE(write_entry_file(mimeapps_path(SchemeRoot::User),
                               "[Default Applications]\nx-scheme-handler/tarnovelle=missing.desktop;\n"));
  EXPECT_FALSE(scheme_claimed_by_other(product_scheme, true));
}

// The whole path is compared, with case. The three wrong paths differ by case alone, by one extra
// character at the end, and completely, so neither a prefix match nor a case-blind match would
// pass.
TEST_F(Schemes, HandlerOfAnotherPathOrCaseDoesNotPointHere) {
  auto running = platform::running_program_path()->string();
  std::string upper = running;
  // The cast to unsigned char is needed because toupper is undefined for negative char values,
  // which bytes of a non-ASCII path can have.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& other : {upper, running + "2", std::string("/elsewhere/wendloop")}) {
    ASSERT_TRUE(register_url_scheme(SchemeRoot::User, own_scheme, other));
    EXPECT_FALSE(url_handler_points_here()) << other;
  }
  // Registering again replaces the previous handler. The own scheme alone is enough for a true
  // result, as the product scheme is not registered in this test.
  ASSERT_TRUE(register_url_scheme(SchemeRoot::User, own_scheme, running));
  EXPECT_TRUE(url_handler_points_here());
}

TEST_F(Schemes, RemovalLeavesForeignLines) {
  ASSERT_TRUE(write_entry_file(mimeapps_path(SchemeRoot::User), "# keep\r\n[Default Applications]\r\ntext/html=ff.desktop\r\n"));
  ASSERT_TRUE(ensure_url_schemes());
  ASSERT_TRUE(remove_url_schemes(SchemeRoot::User));
  // The file must return byte for byte to its earlier state, including the CRLF line ends and the
  // comment, with no added line left behind.
  EXPECT_EQ(read_file(mimeapps_path(SchemeRoot::User)), "# keep\r\n[Default Applications]\r\ntext/html=ff.desktop\r\n");
  EXPECT_FALSE(fs::exists(scheme_entry_path(SchemeRoot::User, own_scheme)));
  EXPECT_FALSE(fs::exists(scheme_entry_path(SchemeRoot::User, product_scheme)));
}

}  // namespace
}  // namespace wl::link
