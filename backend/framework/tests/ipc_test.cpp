/*
 * Checks the two ways the back end answers the page: a Resolver gives one answer per call, and a
 * Channel sends numbered frames followed by one end frame. Copies of either share their state, and
 * the last copy to go finishes what is still open. The tests collect deliveries in a locked list
 * and use inner blocks to destroy the copies before they look at it.
 */
#include "framework/ipc.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

// Must outlive the resolvers it serves, because the callback keeps a pointer to it; the mutex is
// there for answers from several threads.
struct Delivered {
  std::mutex mu;
  std::vector<std::pair<bool, fw::Json>> answers;
  fw::Resolver::Deliver deliver() {
    return [this](bool ok, const fw::Json& v) {
      std::lock_guard lk(mu);
      answers.emplace_back(ok, v);
    };
  }
};

TEST(Resolver, AnswersExactlyOnceAcrossCopies) {
  Delivered d;
  {
    fw::Resolver r(d.deliver());
    fw::Resolver copy = r;
    EXPECT_FALSE(r.answered());
    copy.resolve(fw::Json{{"a", 1}});
    EXPECT_TRUE(r.answered());
    r.reject("late");
    r.resolve(2);
    copy.answer(fw::err("later"));
  }
  ASSERT_EQ(d.answers.size(), 1u);
  EXPECT_TRUE(d.answers[0].first);
  EXPECT_EQ(d.answers[0].second, (fw::Json{{"a", 1}}));
}

TEST(Resolver, RacingAnswersDeliverOne) {
  Delivered d;
  {
    fw::Resolver r(d.deliver());
    std::vector<std::thread> ts;
    // Each thread holds its own copy; odd numbers resolve and even ones reject. Which one wins is
    // left open, only the count matters.
    for (int i = 0; i < 8; ++i) ts.emplace_back([r, i] { i % 2 ? r.resolve(i) : r.reject(std::to_string(i)); });
    for (auto& t : ts) t.join();
  }
  EXPECT_EQ(d.answers.size(), 1u);
}

TEST(Resolver, DroppedWithoutAnswerFailsTheCall) {
  Delivered d;
  {
    fw::Resolver r(d.deliver());
    fw::Resolver copy = r;
  }
  ASSERT_EQ(d.answers.size(), 1u);
  EXPECT_FALSE(d.answers[0].first);
  // The drop is delivered as a rejection, so the caller gets an error instead of waiting forever.
  EXPECT_EQ(d.answers[0].second, fw::Resolver::kDroppedText);

  // An answered call is not answered again when the last copy goes.
  Delivered e;
  { fw::Resolver(e.deliver()).answer(fw::Json(nullptr)); }
  ASSERT_EQ(e.answers.size(), 1u);
  EXPECT_TRUE(e.answers[0].first);
}

struct Frames {
  std::mutex mu;
  std::vector<fw::Json> frames;
  fw::Channel::Send sender() {
    return [this](const fw::Json& f) {
      std::lock_guard lk(mu);
      frames.push_back(f);
      return true;
    };
  }
};

TEST(Channel, FramesLeaveInIndexOrderAndEndOnce) {
  Frames f;
  constexpr int kThreads = 4, kEach = 250;
  {
    fw::Channel ch(7, f.sender());
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
      ts.emplace_back([ch, t] {
        for (int i = 0; i < kEach; ++i) ch.send(fw::Json{{"t", t}, {"i", i}});
      });
    for (auto& t : ts) t.join();
    ch.close();
    ch.close();
    // Ignored: a frame after the end would raise the count checked below, 4 * 250 messages plus
    // one end frame, 1001.
    ch.send("after close");
  }
  ASSERT_EQ(f.frames.size(), static_cast<size_t>(kThreads * kEach + 1));
  std::vector<int> last(kThreads, -1);
  for (size_t i = 0; i + 1 < f.frames.size(); ++i) {
    const auto& fr = f.frames[i];
    // Numbering and sending must happen as one step; otherwise two threads could take indexes 5
    // and 6 and deliver them the other way round.
    ASSERT_EQ(fr["index"], i);
    // Each sender's own messages keep their order too.
    int t = fr["message"]["t"], n = fr["message"]["i"];
    EXPECT_EQ(n, last[t] + 1);
    last[t] = n;
  }
  // The end frame takes the next free index, here 1000 after messages 0 to 999.
  EXPECT_EQ(f.frames.back(), (fw::Json{{"index", kThreads * kEach}, {"end", true}}));
}

TEST(Channel, LastCopyGoingAwayEndsTheChannel) {
  Frames f;
  {
    fw::Channel ch(1, f.sender());
    fw::Channel copy = ch;
    ch.send(1);
  }
  ASSERT_EQ(f.frames.size(), 2u);
  EXPECT_EQ(f.frames[1], (fw::Json{{"index", 1}, {"end", true}}));
}

TEST(Channel, ParseRef) {
  EXPECT_EQ(fw::Channel::parse_ref("__CHANNEL__:42"), 42u);
  // The largest 64-bit id is accepted; one more, in the list below, must be refused and not wrap
  // to 0.
  EXPECT_EQ(fw::Channel::parse_ref("__CHANNEL__:18446744073709551615"), UINT64_MAX);
  for (auto bad : {fw::Json("__CHANNEL__:"), fw::Json("__CHANNEL__:1x"), fw::Json("__CHANNEL__:-1"),
                   fw::Json("__CHANNEL__:18446744073709551616"), fw::Json("__channel__:1"), fw::Json(1)})
    EXPECT_FALSE(fw::Channel::parse_ref(bad)) << bad.dump();
}

}  // namespace
