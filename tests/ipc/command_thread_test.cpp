#include "ipc/command_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "echo_bodies.h"
#include "ipc/dispatcher.h"
#include "ipc/json_input.h"

namespace tovrell::ipc {
namespace {

AppState make_state() {
  static char sync_manager_stand_in;
  AppState state;
  state.db = std::make_unique<DbState>(db::Connection::open(":memory:").value());
  state.crypto_db = std::make_unique<CryptoDbState>(db::Connection::open(":memory:").value());
  state.sm = std::shared_ptr<sync::SyncManager>(reinterpret_cast<sync::SyncManager*>(&sync_manager_stand_in),
                                                [](sync::SyncManager*) {});
  return state;
}

struct Call {
  std::string name;
  std::string args;
};

// Answers in the order they were given, each with the call it answers.
class AnswerLog {
 public:
  Responder responder(std::size_t index) {
    return [this, index](Reply r) {
      std::lock_guard<std::mutex> lock(mutex_);
      answers_.emplace_back(index, reply_envelope(r));
    };
  }
  std::vector<std::pair<std::size_t, std::string>> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(answers_);
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::size_t, std::string>> answers_;
};

class CommandThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Records how many bodies run at once and on which thread; the first call holds the thread until
    // every other call is queued behind it.
    registry_.bind("get_contact", [this](CallArgs& a, AppState&) -> Result<std::string> {
      const int now = ++inside_;
      int seen = most_inside_.load();
      while (now > seen && !most_inside_.compare_exchange_weak(seen, now)) {
      }
      if (a.text("id") == "first") release_.wait();
      ran_on_.push_back(std::this_thread::get_id());
      --inside_;
      return "\"" + a.text("id") + "\"";
    });
    registry_.bind("get_deal", [](CallArgs&, AppState&) -> Result<std::string> { throw std::runtime_error("disk on fire"); });
    registry_.bind("get_task", [](CallArgs&, AppState&) -> Result<std::string> { return make_error("Query returned no rows"); });
    // The first binding of a name holds: the echo answers every other command.
    testing::bind_echo_bodies(registry_);
  }

  std::string direct_answer(const Call& call) {
    std::string text;
    dispatcher_.dispatch(call.name, parse_json(call.args).value(), [&](Reply r) { text = reply_envelope(r); });
    return text;
  }

  AppState state_ = make_state();
  CommandRegistry registry_;
  Dispatcher dispatcher_{registry_, state_};
  std::promise<void> released_;
  std::shared_future<void> release_ = released_.get_future().share();
  std::atomic<int> inside_{0};
  std::atomic<int> most_inside_{0};
  std::vector<std::thread::id> ran_on_;  // written by the bodies only, read once the thread has ended
};

TEST_F(CommandThreadTest, AnswersEveryCallInArrivalOrderOneAtATimeWithTheDirectAnswers) {
  // Answers of every kind: a value, an argument error, a body's error, a body that throws, an unknown
  // name.
  const Call kinds[] = {
      {"get_contact", R"({"id":"c"})"},
      {"login", R"({"username":"ann"})"},
      {"get_task", R"({"taskId":"t"})"},
      {"get_deal", R"({"id":"d"})"},
      {"no_such_command", "{}"},
      {"list_contacts", R"({"search":"Zh","sortBy":"last_name","sortDir":"asc","limit":500})"},
  };
  std::vector<Call> calls{{"get_contact", R"({"id":"first"})"}};
  for (int round = 0; round < 40; ++round)
    for (const Call& kind : kinds) calls.push_back(kind);

  AnswerLog log;
  {
    CommandThread thread;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      thread.post([this, &calls, &log, i] {
        dispatcher_.dispatch(calls[i].name, parse_json(calls[i].args).value(), log.responder(i));
      });
    }
    released_.set_value();
  }  // the destructor runs what was posted

  EXPECT_EQ(most_inside_.load(), 1);
  ASSERT_EQ(ran_on_.size(), 41u);
  for (const auto& id : ran_on_) EXPECT_NE(id, std::this_thread::get_id());

  const auto answers = log.take();
  ASSERT_EQ(answers.size(), calls.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].first, i);
    EXPECT_EQ(answers[i].second, direct_answer(calls[i])) << calls[i].name << " " << calls[i].args;
  }
}

TEST_F(CommandThreadTest, CallsPostedFromSeveralThreadsKeepEachThreadsOrder) {
  constexpr int kPosters = 4;
  constexpr int kEach = 100;
  std::mutex mutex;
  std::vector<std::pair<int, int>> ran;  // (poster, sequence) in the order the calls ran
  {
    CommandThread thread;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&, p] {
        for (int s = 0; s < kEach; ++s) {
          thread.post([&, p, s] {
            std::lock_guard<std::mutex> lock(mutex);
            ran.emplace_back(p, s);
          });
        }
      });
    }
    for (auto& t : posters) t.join();
  }
  ASSERT_EQ(ran.size(), static_cast<std::size_t>(kPosters * kEach));
  std::vector<int> next(kPosters, 0);
  for (const auto& [p, s] : ran) EXPECT_EQ(s, next[p]++) << "poster " << p;
}

TEST_F(CommandThreadTest, ACallThatThrowsDoesNotStopTheCallsAfterIt) {
  std::vector<int> ran;
  {
    CommandThread thread;
    thread.post([&] { ran.push_back(1); });
    thread.post([] { throw std::runtime_error("lost"); });
    thread.post([] { throw 7; });
    thread.post([&] { ran.push_back(2); });
  }
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

// The close of the window: the call running finishes, queued writes run in order, queued reads
// (and reads posted after the close) never run.
TEST_F(CommandThreadTest, FinishRunsTheQueuedWritesInOrderAndDropsTheQueuedReads) {
  std::mutex mutex;
  std::vector<std::string> ran;
  auto record = [&](std::string what) {
    return [&, what] {
      std::lock_guard<std::mutex> lock(mutex);
      ran.push_back(what);
    };
  };
  std::promise<void> started;
  CommandThread thread;
  // A slow read is running when the window closes: it cannot be cut short.
  thread.post([&] {
    started.set_value();
    release_.wait();
    record("running read")();
  }, AtClose::kDrop);
  started.get_future().wait();
  const std::pair<const char*, AtClose> queued[] = {
      {"read 1", AtClose::kDrop}, {"write 1", AtClose::kRun}, {"read 2", AtClose::kDrop},
      {"read 3", AtClose::kDrop}, {"write 2", AtClose::kRun}, {"write 3", AtClose::kRun},
      {"read 4", AtClose::kDrop},
  };
  for (const auto& [what, at_close] : queued) thread.post(record(what), at_close);

  auto finished = std::async(std::launch::async, [&] { return thread.finish(std::chrono::seconds(10)); });
  // A close does not wait for the running call to start dropping: the reads are gone already.
  EXPECT_EQ(finished.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  thread.post(record("read after the close"), AtClose::kDrop);
  thread.post(record("write after the close"), AtClose::kRun);
  released_.set_value();
  EXPECT_TRUE(finished.get());
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(ran,
              (std::vector<std::string>{"running read", "write 1", "write 2", "write 3", "write after the close"}));
  }
  // With nothing left it returns at once.
  EXPECT_TRUE(thread.finish(std::chrono::milliseconds(0)));
}

TEST_F(CommandThreadTest, FinishStopsWaitingAtItsBoundAndSaysSoOnStderr) {
  std::atomic<int> writes{0};
  std::promise<void> started;
  CommandThread thread;
  thread.post([&] {
    started.set_value();
    release_.wait();
    ++writes;
  });
  started.get_future().wait();
  thread.post([&] { ++writes; });
  thread.post([] {}, AtClose::kDrop);

  ::testing::internal::CaptureStderr();
  const auto before = std::chrono::steady_clock::now();
  const bool finished = thread.finish(std::chrono::milliseconds(200));
  const auto waited = std::chrono::steady_clock::now() - before;
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(finished);
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_EQ(said,
            "Closing: 2 command calls had not finished after 0.2 s; the changes among them may not have been "
            "saved.\n");
  EXPECT_EQ(writes.load(), 0);
  released_.set_value();
}

}  // namespace
}  // namespace tovrell::ipc
