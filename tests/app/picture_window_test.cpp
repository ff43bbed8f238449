// The real program's picture window (`--shot`) on a private X server: the file it writes, its exit
// codes and the demo address book.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "partners/book.h"
#include "app/picture_program_env.h"
#include "support/process/child_process.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_server.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::ChildProcess;

// Subsampling starts at -1, so a header that was never filled in cannot pass for 4:4:4, whose
// TJSAMP_444 value is 0.
struct JpegHeader {
  int width = 0;
  int height = 0;
  int subsampling = -1;
};

// Loads the whole file but lets TurboJPEG parse only the header, so no pixels are decoded. A
// missing or unreadable file leaves the buffer empty, which the header call rejects, and the
// caller gets nullopt.
std::optional<JpegHeader> jpeg_header(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
  tjhandle handle = tjInitDecompress();
  JpegHeader header;
  int colourspace = 0;
  int rc = tjDecompressHeader3(handle, bytes.data(), static_cast<unsigned long>(bytes.size()), &header.width,
                               &header.height, &header.subsampling, &colourspace);
  // Destroyed before the result is looked at, so the failing path frees the handle too.
  tjDestroy(handle);
  if (rc != 0) return std::nullopt;
  return header;
}

class PictureWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = test::XServer::start({.width = 1400, .height = 900}, &why);
    // A skip in SetUp keeps the test body from running, so env() may dereference server_ without a
    // check.
    if (!server_) GTEST_SKIP() << why;
  }
  std::map<std::string, std::string> env() { return test::picture_program_env(server_->display(), dir_.path()); }
  // Runs the program with these arguments to its end: exit code and output.
  std::pair<std::optional<int>, std::string> run(std::vector<std::string> args) {
    // The program path goes in front as argv[0]; callers pass only the options.
    args.insert(args.begin(), WENDLOOP_BINARY);
    ChildProcess program(args, env());
    auto code = program.wait_exit(120s);
    return {code, program.output()};
  }
  // New for each test and used as HOME and for TN_CONFIG, so tests share no address book, while
  // several run() calls within one test do.
  test::TempDir dir_;
  std::unique_ptr<test::XServer> server_;
};

TEST_F(PictureWindow, WritesA1180x800BaselineJpegAndEndsWithZero) {
  fs::path file = dir_ / "geraete.jpg";
  auto [code, output] = run({"--shot", file.string(), "--view", "devices"});
  EXPECT_EQ(code, std::optional<int>(0)) << output;
  EXPECT_NE(output.find("SHOT 1180x800 -> " + file.string()), std::string::npos) << output;
  auto header = jpeg_header(file);
  ASSERT_TRUE(header) << output;
  EXPECT_EQ(header->width, 1180);
  EXPECT_EQ(header->height, 800);
  EXPECT_EQ(header->subsampling, TJSAMP_444);
}

TEST_F(PictureWindow, WithoutAPictureItEndsWithTwo) {
  fs::path file = dir_ / "nie.jpg";
  // A wait of 0 leaves no time for a picture to arrive; that case has its own exit code 2, apart
  // from the 1 for a file that cannot be written.
  auto [code, output] = run({"--shot", file.string(), "--shotwait", "0"});
  EXPECT_EQ(code, std::optional<int>(2)) << output;
  EXPECT_NE(output.find("SHOT: kein Bild bekommen"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(PictureWindow, AMissingFolderEndsWithOne) {
  auto [code, output] = run({"--shot", (dir_ / "fehlt" / "x.jpg").string()});
  EXPECT_EQ(code, std::optional<int>(1)) << output;
  EXPECT_NE(output.find("SHOT FAIL: "), std::string::npos) << output;
}

TEST_F(PictureWindow, DemoTwiceCountsTwoConnections) {
  // Both runs use the same dir_, so the second one finds the book the first one saved and raises
  // each count from 1 to 2.
  for (int run_number = 0; run_number < 2; ++run_number) {
    auto [code, output] = run({"--shot", (dir_ / "demo.jpg").string(), "--demo"});
    ASSERT_EQ(code, std::optional<int>(0)) << output;
  }
  // Points this test process at the folders the child used, otherwise Book::load() would look in
  // the wrong place.
  test::ScopedEnv scoped;
  scoped.set("TN_CONFIG", (dir_ / "cfg").string());
  scoped.set("HOME", dir_.path().string());
  Book book = Book::load();
  const Partner* first = find_partner(book.entries, "123456789");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->name, "Buero-PC");
  EXPECT_EQ(first->count, 2u);
  EXPECT_TRUE(first->secret);
  const Partner* second = find_partner(book.entries, "987654321");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->count, 2u);
  EXPECT_FALSE(second->secret);
}

TEST_F(PictureWindow, MeetingScreenshotNeedsRoomAndPassword) {
  for (const char* option : {"--meetshot"}) {
    // The option comes without a room or a password, so the program must refuse before it writes
    // the file.
    auto [code, output] = run({"--shot", (dir_ / "m.jpg").string(), option, "3"});
    EXPECT_EQ(code, std::optional<int>(1)) << option;
    EXPECT_NE(output.find("Raum und Passwort fehlen"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(dir_ / "m.jpg"));
  }
}

}  // namespace
}  // namespace wl
