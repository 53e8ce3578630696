#include "framework/gtk/answer_on_main.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using fw::Resolver;
using fw::gtk::answer_on_main;

// Stands for the page's pending call: records what it was sent and whether it
// is still held.
struct Pending {
  std::vector<std::string>* sent;
  bool* alive;
  Pending(std::vector<std::string>* s, bool* a) : sent(s), alive(a) { *alive = true; }
  ~Pending() { *alive = false; }
  void send(const std::string& envelope) { sent->push_back(envelope); }
};

// The "main thread" is a queue the test runs by hand.
struct MainQueue {
  std::vector<std::function<void()>> tasks;
  auto poster() {
    return [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
  }
  // Runs the tasks, then lets them go, as the main loop does.
  void run() {
    auto now = std::move(tasks);
    tasks.clear();
    for (auto& t : now) t();
  }
};

// However the command's thread and the main thread interleave, the pending
// call goes with the task that sends the answer, so letting it go costs no
// second task on the main thread.
TEST(AnswerOnMain, PendingGoesWithTheAnswerTask) {
  struct Case {
    const char* name;
    bool command_lets_go_first;  // otherwise the main thread runs the answer first
    bool reject;
  };
  const Case cases[] = {
      {"main runs the answer before the command lets go", false, false},
      {"the command lets go before main runs", true, false},
      {"an error, main first", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> sent;
    bool alive = false;
    MainQueue main;
    auto resolver = std::make_unique<Resolver>(
        answer_on_main(main.poster(), std::make_shared<Pending>(&sent, &alive)));

    std::thread command([&] {
      if (c.reject) resolver->reject("no such file");
      else resolver->resolve(fw::Json{{"n", 1}});
      if (c.command_lets_go_first) resolver.reset();
    });
    command.join();
    ASSERT_EQ(main.tasks.size(), 1u);
    EXPECT_TRUE(alive);

    main.run();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], c.reject ? R"({"err":"no such file"})" : R"({"ok":{"n":1}})");
    // Gone with the task, even while the command still holds its resolver.
    EXPECT_FALSE(alive);

    resolver.reset();
    EXPECT_TRUE(main.tasks.empty()) << "nothing more is posted";
  }
}

// A command that ends without answering still answers, through one task.
TEST(AnswerOnMain, DroppedResolverAnswersOnceThroughMain) {
  std::vector<std::string> sent;
  bool alive = false;
  MainQueue main;
  {
    Resolver resolver = answer_on_main(main.poster(), std::make_shared<Pending>(&sent, &alive));
    Resolver copy = resolver;
    std::thread([copy = std::move(copy)] {}).join();
    EXPECT_TRUE(main.tasks.empty()) << "a copy let go is not an answer";
  }
  ASSERT_EQ(main.tasks.size(), 1u);
  main.run();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(R"("err")"), std::string::npos);
  EXPECT_FALSE(alive);
}

}  // namespace
