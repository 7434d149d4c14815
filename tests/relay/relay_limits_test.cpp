// The limits the relay sets itself at start: a connection cap that fits the open-file limit, and
// combinations of options that could never work, refused with the flag that is wrong.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "relay/admission.h"
#include "relay/connection_cap.h"
#include "relay/option_checks.h"

namespace tovrell::relay {
namespace {

// Each case is worked through fit_connection_cap and held to two rules at once: the exact cap
// expected, and the sum of admitted connections and reserved descriptors staying inside the
// open-file limit. With a limit of 1024, asking for 8192 or 900 both end at 824, while asking for
// 100 is left alone.
TEST(ConnectionCap, FitsTheOpenFileLimitWithAReserve) {
  struct Case {
    const char* what;
    unsigned asked;
    std::uint64_t open_files;
    unsigned cap;
    bool lowered;
  };
  const Case cases[] = {
      {"room for the cap asked", 8192, 1u << 20, 8192, false},
      {"a common hard limit", 8192, 1024, 824, true},
      {"a small cap that fits", 100, 1024, 100, false},
      {"a cap just too large", 900, 1024, 824, true},
      {"hardly any descriptors", 8192, 150, 27, true},
      {"none past the reserve", 8192, 64, 1, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    const ConnectionCap cap = fit_connection_cap(tc.asked, tc.open_files);
    EXPECT_EQ(cap.connections, tc.cap);
    EXPECT_GE(cap.admitted, cap.connections);
    // A limit at or under the reserve still yields a cap of 1 rather than 0, so one admitted
    // connection plus the reserve is more than the limit. The sum can only be demanded when
    // something is left past the reserve.
    if (tc.open_files > kReservedDescriptors) {
      EXPECT_LE(cap.admitted + kReservedDescriptors, tc.open_files);
    }
    // The reason text doubles as the flag for a lowered cap: it is empty when the asked number was
    // kept and filled when it was cut.
    EXPECT_EQ(!cap.lowered_because.empty(), tc.lowered) << cap.lowered_because;
    if (tc.lowered) {
      // The reason must quote the real limit, such as "open-file limit is 1024", so that whoever
      // reads it knows which number to raise.
      EXPECT_NE(cap.lowered_because.find("open-file limit is " + std::to_string(tc.open_files)), std::string::npos)
          << cap.lowered_because;
    }
  }
}

TEST(OptionChecks, RefusesLimitsThatCannotWorkNamingTheFlag) {
  struct Case {
    const char* what;
    // Each setter starts from freshly built default options and breaks one relation between them,
    // so a refusal can only come from that relation. The lambdas capture nothing, which is what
    // lets them convert to a plain function pointer.
    void (*set)(RelayOptions&);
    const char* flag;  // empty: the options can work
  };
  const Case cases[] = {
      {"the defaults", [](RelayOptions&) {}, ""},
      {"a body budget of one byte", [](RelayOptions& o) { o.max_buffered_bytes = 1; }, "--max-buffered-bytes 1 "},
      {"a body budget of exactly one largest body", [](RelayOptions& o) { o.max_buffered_bytes = o.max_body_bytes; },
       ""},
      {"an address's share past the whole",
       [](RelayOptions& o) { o.max_buffered_bytes_per_address = o.max_buffered_bytes + 1; },
       "--max-buffered-bytes-per-address"},
      {"an address's share under one body",
       [](RelayOptions& o) { o.max_buffered_bytes_per_address = o.max_body_bytes - 1; },
       "--max-buffered-bytes-per-address"},
      {"an answer budget under one message", [](RelayOptions& o) { o.max_answer_bytes = o.max_body_bytes - 1; },
       "--max-answer-bytes"},
      {"an answer share past the whole",
       [](RelayOptions& o) { o.max_answer_bytes_per_address = o.max_answer_bytes + 1; },
       "--max-answer-bytes-per-address"},
      {"an answer share with no room for an answer",
       [](RelayOptions& o) { o.max_answer_bytes_per_address = 1000; }, "--max-answer-bytes-per-address"},
      {"more connections per address than in all",
       [](RelayOptions& o) {
         // Eleven against ten is the smallest excess, so the case pins the exact edge of the
         // comparison.
         o.max_connections = 10;
         o.max_connections_per_address = 11;
       },
       "--max-connections-per-address"},
      {"a pressed pace under the floor",
       [](RelayOptions& o) {
         o.min_body_bytes_per_second = 1000;
         o.pressed_body_bytes_per_second = 999;
       },
       "--pressed-body-rate"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    RelayOptions options;
    tc.set(options);
    const auto refused = unworkable_option(options);
    if (!*tc.flag) {
      EXPECT_FALSE(refused.has_value()) << *refused;
    } else {
      ASSERT_TRUE(refused.has_value());
      // Searching backwards from position 0 is a test for a prefix: the message has to begin with
      // the flag. The one-byte case also expects the value and a space after it, which keeps it
      // from matching the longer per-address flag.
      EXPECT_EQ(refused->rfind(tc.flag, 0), 0u) << *refused;
    }
  }
}

// The body budget full of bodies that keep pace: a body announced smaller is let in by closing the
// largest of those announced larger; one announced as large as the rest is turned away.
TEST(Admission, AFullBodyBudgetMakesRoomOnlyForSmallerBodies) {
  // The three bodies below hold 900, 910 and 920 bytes, 2730 of the 3000. Another 500 would make
  // 3230, so it fits only if one of them goes.
  HeldBytes budget(3000, 2000);
  Admission admission(PaceRules{}, 100, budget);
  const auto now = SteadyClock::now();
  struct Open {
    int fds[2] = {-1, -1};
    ConnectionWatch watch{std::chrono::seconds(20)};
    BodyInFlight body;
  };
  Open crowd[3];
  for (int i = 0; i < 3; ++i) {
    Open& one = crowd[i];
    // A socket pair gives each watch a real descriptor, so shutting a connection works on an open
    // socket without any network.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, one.fds), 0);
    one.watch.fd = one.fds[0];
    one.watch.address = "10.0.0." + std::to_string(i + 1);
    one.watch.reading_body = true;
    // The watch points to its body, which is how closing the connection can also mark that body as
    // over budget.
    one.watch.exchange = &one.body;
    one.body.address = one.watch.address;
    one.body.budget = &budget;
    one.body.declared = 1'000'000;
    admission.opened(&one.watch, now);
    ASSERT_TRUE(admission.take_body_bytes(one.body, 900 + 10 * i));
    one.body.counted = 900 + 10 * i;
    // Keeping pace: no sample says otherwise yet.
    one.watch.pace.start(now);
  }
  BodyInFlight same_size;
  same_size.address = "10.0.1.1";
  same_size.budget = &budget;
  same_size.declared = 1'000'000;
  // This body is announced at 1,000,000 like the others, so none of them is larger and none may be
  // closed for it.
  EXPECT_FALSE(admission.take_body_bytes(same_size, 500));

  BodyInFlight small;
  small.address = "10.0.1.2";
  small.budget = &budget;
  small.declared = 600;
  // Announced at 600, this one is smaller than all three. Closing the holder of 920 brings the sum
  // to 2730 - 920 + 500 = 2310, within the budget.
  EXPECT_TRUE(admission.take_body_bytes(small, 500));
  small.counted = 500;
  // The largest held went, and only it.
  EXPECT_TRUE(crowd[2].watch.shut);
  EXPECT_TRUE(crowd[2].body.over_budget);
  EXPECT_FALSE(crowd[0].watch.shut);
  EXPECT_FALSE(crowd[1].watch.shut);
  for (Open& one : crowd) {
    // Admission keeps the pointer it was given in opened, so each watch is taken out before its
    // descriptor is closed and before the array goes out of scope.
    admission.closed(&one.watch);
    close(one.fds[0]);
    close(one.fds[1]);
  }
}

}  // namespace
}  // namespace tovrell::relay
