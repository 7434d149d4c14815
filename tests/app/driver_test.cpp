// The driver end to end: a real process on a fresh data folder, JSON lines in and out.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "app/setup.h"
#include "storage/change_tracker.h"
#include "temp_dir.h"

namespace tovrell {
namespace {

namespace fs = std::filesystem;

// `status` is the exit code, or -1 when the process did not exit normally, for instance when a
// signal ended it. `lines` is standard output split at newlines, and `err` is the whole of
// standard error, used as the message of failed checks.
struct DriverRun {
  int status;
  std::vector<std::string> lines;
  std::string err;
};

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs the driver to its end through the shell, with its three streams redirected to files in a
// temporary folder that is removed on return.
DriverRun run_driver(const fs::path& xdg, const std::string& input, const std::string& extra_args = "") {
  testing::TempDir io;
  // The unnamed stream closes at the end of this statement, so the input is fully on disk before
  // the driver starts.
  std::ofstream(io.path() / "in") << input;
  // Paths are single-quoted, but `extra_args` is left bare so that the shell splits it: an option
  // and its value given in one string arrive as two arguments.
  const std::string command = "XDG_DATA_HOME='" + xdg.string() + "' '" TOVRELL_BINARY_DIR "/tovrell-driver' " +
                              extra_args + " < '" + (io.path() / "in").string() + "' > '" +
                              (io.path() / "out").string() + "' 2> '" + (io.path() / "err").string() + "'";
  const int raw = std::system(command.c_str());
  DriverRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {}, read_file(io.path() / "err")};
  std::istringstream out(read_file(io.path() / "out"));
  // A final newline does not yield an extra empty line, so nine answers give exactly nine entries.
  for (std::string line; std::getline(out, line);) run.lines.push_back(line);
  return run;
}

TEST(Driver, AnswersEveryLineInOrderAndKeepsGoing) {
  testing::TempDir xdg;
  // Bad lines are mixed with good ones to show that each gets one answer and none ends the run.
  // 9223372036854775808 is one above the largest 64-bit signed integer, the sixth request omits
  // `args`, and the last line ends in a carriage return and newline.
  const std::string input =
      "{\"id\":1,\"cmd\":\"get_unsynced_ops\",\"args\":{}}\n"
      "not json\n"
      "{\"id\":2,\"cmd\":\"Login\",\"args\":{}}\n"
      "{\"id\":3,\"cmd\":\"get_unsynced_ops\",\"args\":{\"limit\":9223372036854775808}}\n"
      "{\"id\":4,\"asset\":\"/no/such/page\"}\n"
      "{\"id\":5,\"cmd\":\"sync_force_resync\"}\n"
      "{\"id\":6,\"cmd\":\"get_unsynced_ops\",\"args\":{\"limit\":1e400}}\n"
      "[1,2]\n"
      "{\"id\":\"seven\",\"cmd\":\"get_unsynced_ops\",\"args\":{\"limit\":-1}}\r\n";
  DriverRun run = run_driver(xdg.path(), input);
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 9u) << run.err;
  EXPECT_EQ(run.lines[0], R"({"id":1,"ok":true,"value":[]})");
  EXPECT_TRUE(run.lines[1].starts_with(R"({"id":null,"ok":false,"error":")")) << run.lines[1];
  EXPECT_EQ(run.lines[2], R"({"id":2,"ok":false,"error":"Command Login not found"})");
  // The number is valid JSON but does not fit the argument, so the request was read and its id is
  // echoed.
  EXPECT_EQ(run.lines[3],
            R"({"id":3,"ok":false,"error":"invalid args `limit` for command `get_unsynced_ops`: invalid value: integer `9223372036854775808`, expected i64"})");
  // Any page path falls back to the page itself.
  EXPECT_TRUE(run.lines[4].starts_with(R"({"id":4,"ok":true,"mime":"text/html","base64":")")) << run.lines[4];
  EXPECT_EQ(run.lines[5], R"({"id":5,"ok":true,"value":0})");
  // 1e400 is beyond the range of a double, so the line already fails as JSON. Its id 6 is
  // therefore not known and the answer carries null.
  EXPECT_TRUE(run.lines[6].starts_with(R"({"id":null,"ok":false,"error":")")) << run.lines[6];
  EXPECT_NE(run.lines[6].find("overflow"), std::string::npos) << run.lines[6];
  EXPECT_EQ(run.lines[7], R"({"id":null,"ok":false,"error":"a request must be a JSON object"})");
  EXPECT_EQ(run.lines[8], R"({"id":"seven","ok":true,"value":[]})");
  for (const std::string& line : run.lines) EXPECT_TRUE(nlohmann::json::accept(line)) << line;
  EXPECT_TRUE(fs::is_directory(xdg.path() / "com.tovrell.app"));
}

TEST(Driver, ServesTheChangeLogCommands) {
  testing::TempDir xdg;
  ::setenv("XDG_DATA_HOME", xdg.path().c_str(), 1);
  {
    // Writes three changes in this process. The block ends before the driver starts, which closes
    // these connections to the same files first.
    auto state = setup_app({});
    ASSERT_TRUE(state.ok()) << state.error();
    auto conn = state->db->conn.lock();
    for (const char* id : {"a", "b", "c"}) {
      ASSERT_TRUE(storage::record_change(**conn, "contact", id, storage::kOpInsert, std::nullopt, std::string("{}")).ok());
    }
  }
  DriverRun run = run_driver(xdg.path(),
                       "{\"id\":1,\"cmd\":\"get_unsynced_ops\",\"args\":{\"limit\":2}}\n"
                       "{\"id\":2,\"cmd\":\"get_unsynced_ops\",\"args\":{\"limit\":0}}\n"
                       "{\"id\":3,\"cmd\":\"get_unsynced_ops\",\"args\":{\"limit\":null}}\n"
                       "{\"id\":4,\"cmd\":\"sync_force_resync\",\"args\":{\"extra\":true}}\n",
                       "--relay http://127.0.0.1:1");
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 4u) << run.err;
  auto value = [&](std::size_t i) { return nlohmann::json::parse(run.lines[i]).at("value"); };
  // The limit of 2 returns the earliest changes, "a" then "b". Zero returns none, and null counts
  // as no limit given, so all three come back.
  ASSERT_EQ(value(0).size(), 2u);
  EXPECT_EQ(value(0)[0].at("entity_id"), "a");
  EXPECT_EQ(value(0)[1].at("entity_id"), "b");
  EXPECT_EQ(value(1).size(), 0u);
  EXPECT_EQ(value(2).size(), 3u);
  // The reply is the number of changes, 3 here and 0 on the empty log of the test above. The
  // unknown argument `extra` is ignored.
  EXPECT_EQ(value(3), 3);
}

TEST(Driver, SetUpFailureEndsWithStatus101AndTheReport) {
  testing::TempDir xdg;
  // A plain file takes the name of the data folder, so the folder cannot be created.
  std::ofstream(xdg.path() / "com.tovrell.app") << "in the way";
  DriverRun run = run_driver(xdg.path(), "{\"id\":1,\"cmd\":\"get_unsynced_ops\"}\n");
  EXPECT_EQ(run.status, 101);
  // Set-up fails before the waiting request is read, so standard output stays empty.
  EXPECT_TRUE(run.lines.empty());
  EXPECT_NE(run.err.find("Failed to create app data directory: File exists (os error 17)"), std::string::npos) << run.err;

  testing::TempDir xdg2;
  fs::create_directories(xdg2.path() / "com.tovrell.app");
  std::ofstream(xdg2.path() / "com.tovrell.app" / "tovrell.db") << std::string(200, 'x');
  // The input is empty this time: set-up runs, and fails, without a request.
  run = run_driver(xdg2.path(), "");
  EXPECT_EQ(run.status, 101);
  EXPECT_NE(run.err.find("Failed to set WAL mode: SqliteFailure(Error { code: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("file is not a database"), std::string::npos) << run.err;
}

TEST(Driver, RejectsUnknownOptions) {
  testing::TempDir xdg;
  DriverRun run = run_driver(xdg.path(), "", "--bogus");
  // Wrong usage has its own exit status, distinct from the 101 of a failed set-up.
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("usage: tovrell-driver"), std::string::npos);
}

}  // namespace
}  // namespace tovrell
