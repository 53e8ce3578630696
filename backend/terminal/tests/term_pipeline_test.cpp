#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "terminal/session_base64.h"
#include "terminal/session_channel.h"
#include "terminal/session_input.h"
#include "terminal/session_pipeline.h"
#include "terminal/terminal_state.h"

using namespace terminal;
using namespace std::chrono_literals;
using platform::pty::ReadEnd;

namespace {

// Events as a tab's threads emit them.
struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, fw::Json>> events;
  std::function<void(const std::string&, const fw::Json&)> before;  // runs first, unlocked

  auto emitter() {
    return [this](const std::string& name, const fw::Json& payload) {
      if (before) before(name, payload);
      std::lock_guard lk(mu);
      events.emplace_back(name, payload);
      cv.notify_all();
    };
  }
  bool wait_for(const std::function<bool()>& pred) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 30s, pred);
  }
  size_t count(const std::string& name) {
    size_t n = 0;
    for (auto& e : events) n += e.first == name;
    return n;
  }
};

// A reader that hands out scripted chunks, then an end or a failure.
struct ScriptedReader {
  std::deque<std::string> chunks;
  std::optional<std::string> fail_with;
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  // When set, every read after the first waits until it is cleared again.
  std::shared_ptr<std::atomic<bool>> hold_after_first;

  ReadFn fn() {
    auto state = std::make_shared<ScriptedReader>(*this);
    return [state](char* buf, size_t cap, size_t& n) -> fw::Result<ReadEnd> {
      if (state->calls->fetch_add(1) > 0 && state->hold_after_first)
        while (state->hold_after_first->load()) std::this_thread::sleep_for(1ms);
      if (state->chunks.empty()) {
        if (state->fail_with) return fw::err(*state->fail_with);
        return ReadEnd::Closed;
      }
      std::string c = std::move(state->chunks.front());
      state->chunks.pop_front();
      EXPECT_LE(c.size(), cap);
      std::memcpy(buf, c.data(), c.size());
      n = c.size();
      return ReadEnd::Data;
    };
  }
};

std::shared_ptr<TerminalState> state_with_session(const std::string& id, uint64_t generation) {
  auto st = std::make_shared<TerminalState>();
  auto s = std::make_unique<Session>();
  s->generation = generation;
  s->scrollback = std::make_shared<fw::Mutex<Scrollback>>();
  st->sessions.lock_ignore_poison()->emplace(id, std::move(s));
  return st;
}

std::string data_of(const fw::Json& payload) { return *base64_decode(payload["data"].get<std::string>()); }

}  // namespace

TEST(TermPipeline, BatchesWhatIsQueuedUpToTheCap) {
  Recorder rec;
  ScriptedReader script;
  script.chunks.push_back("p");
  script.chunks.push_back(std::string(8191, 'a'));
  for (int i = 0; i < 8; ++i) script.chunks.push_back(std::string(8192, 'b' + i));
  script.chunks.push_back(std::string(8192, 'z'));
  auto calls = script.calls;
  // "p" travels alone: the reader holds the rest back until the emitter has
  // taken its first batch, and the first event waits until everything else
  // sits in the channel.
  script.hold_after_first = std::make_shared<std::atomic<bool>>(true);
  auto hold = script.hold_after_first;
  rec.before = [&](const std::string&, const fw::Json& p) {
    if (p["seq"] == 1) {
      hold->store(false);
      while (calls->load() < 12) std::this_thread::sleep_for(1ms);
    }
  };
  auto state = state_with_session("t", 1);
  auto sb = std::make_shared<fw::Mutex<Scrollback>>();
  TabThreads tab{rec.emitter(), state, "t", 1};
  ASSERT_TRUE(spawn_reader(tab, script.fn(), sb).ok());
  ASSERT_TRUE(rec.wait_for([&] { return rec.events.size() == 3; }));
  std::this_thread::sleep_for(50ms);  // nothing else may follow a normal end

  std::lock_guard lk(rec.mu);
  ASSERT_EQ(rec.events.size(), 3u);
  std::vector<size_t> sizes;
  std::string all;
  for (size_t i = 0; i < rec.events.size(); ++i) {
    EXPECT_EQ(rec.events[i].first, "term-output");
    EXPECT_EQ(rec.events[i].second["id"], "t");
    EXPECT_EQ(rec.events[i].second["seq"], i + 1);
    EXPECT_EQ(rec.events[i].second.begin().key(), "id") << "keys in order id, seq, data";
    sizes.push_back(data_of(rec.events[i].second).size());
    all += data_of(rec.events[i].second);
  }
  // 8,191 + 7 × 8,192 is one byte short of 65,536, so one more chunk joins.
  EXPECT_EQ(sizes, (std::vector<size_t>{1, 65'535 + 8'192, 8'192}));
  auto copy = copy_scrollback(*sb);
  EXPECT_EQ(copy.seq, 3u);
  EXPECT_EQ(copy.buf, all);
  EXPECT_FALSE(state->sessions.lock_ignore_poison()->at("t")->output_stopped);
}

TEST(TermPipeline, FailedReadStopsOutputOfThatGenerationOnly) {
  struct Case {
    uint64_t session_generation;
    bool expect_stopped;
  };
  for (Case c : {Case{4, true}, Case{5, false}}) {
    Recorder rec;
    ScriptedReader script;
    script.chunks = {"last words"};
    script.fail_with = "Input/output error";
    auto state = state_with_session("t", c.session_generation);
    TabThreads tab{rec.emitter(), state, "t", 4};
    ASSERT_TRUE(spawn_reader(tab, script.fn(), std::make_shared<fw::Mutex<Scrollback>>()).ok());
    if (c.expect_stopped) {
      ASSERT_TRUE(rec.wait_for([&] { return rec.count("term-exit") == 1; }));
      std::lock_guard lk(rec.mu);
      ASSERT_EQ(rec.events.size(), 2u);
      EXPECT_EQ(data_of(rec.events[0].second), "last words") << "output is emitted before the stop";
      EXPECT_EQ(rec.events[1].second, fw::Json::parse(R"({"id":"t","code":null})"));
      EXPECT_EQ(rec.events[1].second.begin().key(), "id");
    } else {
      ASSERT_TRUE(rec.wait_for([&] { return rec.count("term-output") == 1; }));
      std::this_thread::sleep_for(100ms);
      std::lock_guard lk(rec.mu);
      EXPECT_EQ(rec.count("term-exit"), 0u) << "a newer tab with the same id is not reported on";
    }
    EXPECT_EQ(state->sessions.lock_ignore_poison()->at("t")->output_stopped, c.expect_stopped);
  }
}

TEST(TermPipeline, PoisonedScrollbackPassesBatchesThroughWithSeqZero) {
  Recorder rec;
  ScriptedReader script;
  script.chunks = {"abc"};
  auto sb = std::make_shared<fw::Mutex<Scrollback>>();
  sb->lock_ignore_poison().poison();
  TabThreads tab{rec.emitter(), std::make_shared<TerminalState>(), "t", 1};
  ASSERT_TRUE(spawn_reader(tab, script.fn(), sb).ok());
  ASSERT_TRUE(rec.wait_for([&] { return rec.events.size() == 1; }));
  std::lock_guard lk(rec.mu);
  EXPECT_EQ(rec.events[0].second["seq"], 0);
  EXPECT_EQ(data_of(rec.events[0].second), "abc");
}

TEST(TermPipeline, FailingEmitLosesOnlyTheEvent) {
  Recorder rec;
  auto gate = std::make_shared<std::atomic<bool>>(false);
  // The second chunk comes only after the first batch's emit failed, so
  // the two never share a batch.
  ReadFn read = [gate, n = 0](char* buf, size_t, size_t& got) mutable -> fw::Result<ReadEnd> {
    ++n;
    if (n > 2) return ReadEnd::Closed;
    if (n == 2)
      while (!gate->load()) std::this_thread::sleep_for(1ms);
    std::memcpy(buf, n == 1 ? "one" : "two", 3);
    got = 3;
    return ReadEnd::Data;
  };
  std::atomic<bool> thrown{false};
  rec.before = [&](const std::string&, const fw::Json&) {
    if (!thrown.exchange(true)) {
      gate->store(true);
      throw std::runtime_error("view gone");
    }
  };
  auto sb = std::make_shared<fw::Mutex<Scrollback>>();
  TabThreads tab{rec.emitter(), std::make_shared<TerminalState>(), "t", 1};
  ASSERT_TRUE(spawn_reader(tab, read, sb).ok());
  ASSERT_TRUE(rec.wait_for([&] { return rec.events.size() == 1; }));
  std::lock_guard lk(rec.mu);
  EXPECT_EQ(rec.events[0].second["seq"], 2);
  EXPECT_EQ(data_of(rec.events[0].second), "two");
  EXPECT_EQ(copy_scrollback(*sb).buf, "onetwo");
}

TEST(TermPipeline, WaiterRemovesOnlyItsOwnGenerationAndReportsTheCode) {
  struct Case {
    uint64_t session_generation;
    std::optional<uint32_t> code;
    bool removed;
  };
  for (Case c : {Case{7, 3u, true}, Case{7, std::nullopt, true}, Case{8, 0u, false}}) {
    Recorder rec;
    auto state = state_with_session("t", c.session_generation);
    TabThreads tab{rec.emitter(), state, "t", 7};
    std::atomic<bool> waited{false};
    ASSERT_TRUE(spawn_waiter(tab, [&]() -> std::optional<uint32_t> {
                  waited = true;
                  return c.code;
                }).ok());
    if (c.removed) {
      ASSERT_TRUE(rec.wait_for([&] { return rec.events.size() == 1; }));
      std::lock_guard lk(rec.mu);
      fw::Json want = fw::Json::object();
      want["id"] = "t";
      want["code"] = c.code ? fw::Json(*c.code) : fw::Json(nullptr);
      EXPECT_EQ(rec.events[0].first, "term-exit");
      EXPECT_EQ(rec.events[0].second.dump(), want.dump());
      EXPECT_EQ(state->sessions.lock_ignore_poison()->count("t"), 0u);
    } else {
      while (!waited) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(100ms);
      std::lock_guard lk(rec.mu);
      EXPECT_TRUE(rec.events.empty());
      EXPECT_EQ(state->sessions.lock_ignore_poison()->count("t"), 1u);
    }
  }
}

// ---------------------------------------------------------------- input queue

namespace {

struct Tab {
  platform::pty::Pair pair;
  platform::pty::Reader reader;
  platform::pty::Child child;
};

// A program in raw mode that reports "R" once it is ready.
Tab start_program(const std::string& script) {
  auto pair = platform::pty::Pair::open({24, 80});
  auto reader = pair->reader();
  platform::pty::SpawnSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "stty raw -echo; printf R; " + script};
  spec.env = {"PATH=/usr/bin:/bin"};
  auto child = pair->spawn(spec);
  EXPECT_TRUE(child.ok());
  char c = 0;
  size_t n = 0;
  EXPECT_TRUE(reader->read(&c, 1, n).ok());
  EXPECT_EQ(c, 'R');
  return Tab{std::move(*pair), std::move(*reader), std::move(*child)};
}

std::string temp_dir() {
  char t[] = "/tmp/zk.XXXXXX";
  return ::mkdtemp(t);
}

}  // namespace

TEST(TermInput, DeliversEveryPushInOrder) {
  std::string dir = temp_dir();
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += std::string(1 + (i * 977) % 5000, static_cast<char>('a' + i % 26));
  Tab t = start_program("head -c " + std::to_string(expected.size()) + " > " + dir + "/out");
  auto writer = t.pair.writer();
  auto input = TabInput::start(std::move(*writer), "t");
  ASSERT_TRUE(input.ok());
  size_t off = 0;
  for (int i = 0; i < 200; ++i) {
    size_t len = 1 + (i * 977) % 5000;
    ASSERT_TRUE((*input)->push(expected.substr(off, len)).ok());
    off += len;
  }
  ASSERT_TRUE((*input)->push("").ok());
  ASSERT_TRUE(t.child.wait().ok());
  std::ifstream f(dir + "/out", std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "bytes reordered or lost";
  std::filesystem::remove_all(dir);
}

TEST(TermInput, WritingAtOnceNeverWaits) {
  // A terminal whose program never reads: what it takes is written, then 0
  // says it is full, without waiting for the program.
  Tab t = start_program("exec sleep 100");
  auto writer = t.pair.writer();
  ASSERT_TRUE(writer.ok());
  std::string piece(64 << 10, 'x');
  size_t taken = 0;
  int rounds = 0;
  for (;; ++rounds) {
    ASSERT_LT(rounds, 1000) << "the terminal never said it was full";
    auto n = writer->try_write(piece.data(), piece.size());
    ASSERT_TRUE(n.ok()) << n.error();
    if (*n == 0) break;
    taken += *n;
  }
  EXPECT_GT(taken, 0u);
  (void)t.child.killer().hangup();
  (void)t.child.wait();

  // A descriptor that could block is never written from the caller's thread.
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  platform::pty::Writer blocking{fw::Fd(p[1])};
  auto n = blocking.try_write("abc", 3);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u);
  char buf[4];
  EXPECT_EQ(::fcntl(p[0], F_SETFL, O_NONBLOCK), 0);
  EXPECT_LT(::read(p[0], buf, sizeof buf), 0) << "nothing was written";
  ::close(p[0]);
}

TEST(TermInput, FullQueueRefusesAtOnceAndKeepsWhatItTook) {
  Tab t = start_program("exec sleep 100");
  auto writer = t.pair.writer();
  auto input = TabInput::start(std::move(*writer), "t");
  ASSERT_TRUE(input.ok());
  std::string mib(1 << 20, 'x');
  size_t accepted = 0;
  std::optional<std::string> refusal;
  for (int i = 0; i < 16 && !refusal; ++i) {
    size_t before = (*input)->pending();
    auto r = (*input)->push(mib);
    if (r.ok()) {
      accepted += mib.size();
    } else {
      refusal = r.error();
      // The writer thread may still drain meanwhile: the queue can only
      // have shrunk.
      EXPECT_LE((*input)->pending(), before) << "a refused push queues nothing";
    }
  }
  ASSERT_TRUE(refusal.has_value()) << "a program that never reads must not take 16 MiB";
  EXPECT_NE(refusal->find("이번 입력"), std::string::npos) << *refusal;
  EXPECT_GE(accepted, TabInput::kQueueLimit - (1u << 20));
  EXPECT_LE((*input)->pending(), TabInput::kQueueLimit);
  input->reset();
  (void)t.child.killer().hangup();
  (void)t.child.wait();
}

TEST(TermInput, FailedWriteIsReportedOnceByTheNextPush) {
  ::signal(SIGPIPE, SIG_IGN);
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  ::close(p[0]);  // nobody will ever read
  auto input = TabInput::start(platform::pty::Writer(fw::Fd(p[1])), "t");
  ASSERT_TRUE(input.ok());
  ASSERT_TRUE((*input)->push("abc").ok());
  while ((*input)->pending() != 0) std::this_thread::sleep_for(1ms);
  auto next = (*input)->push("d");
  ASSERT_FALSE(next.ok());
  EXPECT_NE(next.error().find("Broken pipe"), std::string::npos) << next.error();
  EXPECT_NE(next.error().find("3바이트"), std::string::npos) << next.error();
  EXPECT_EQ((*input)->pending(), 0u) << "the push that reports a failure queues nothing";
  EXPECT_TRUE((*input)->push("").ok()) << "reported once";
}

// ---- Flow control between the emitter and the pages that acknowledge.

TEST(TermOutputFlow, CountsWhatIsNotAcknowledgedYet) {
  struct Step {
    const char* what;
    std::function<void(OutputFlow&)> act;
    size_t unacked;
  };
  OutputFlow flow;
  std::vector<Step> steps = {
      {"three batches sent", [](OutputFlow& f) { f.sent(1, 100), f.sent(2, 200), f.sent(3, 300); }, 600},
      {"an ack covers every batch up to its seq", [](OutputFlow& f) { f.acked(2); }, 300},
      {"a late ack of an older seq changes nothing", [](OutputFlow& f) { f.acked(1); }, 300},
      {"a batch sent with seq 0 goes with the next ack", [](OutputFlow& f) { f.sent(0, 50), f.sent(4, 10); }, 360},
      {"an ack past the last seq frees everything", [](OutputFlow& f) { f.acked(9); }, 0},
      {"a page joining from a snapshot owes nothing", [](OutputFlow& f) { f.sent(10, 5'000), f.rejoin(); }, 0},
  };
  for (auto& s : steps) {
    s.act(flow);
    EXPECT_EQ(flow.unacked(), s.unacked) << s.what;
  }
}

TEST(TermOutputFlow, NeverWaitsForAConsumerThatDoesNotAcknowledge) {
  OutputFlow flow({.high = 10, .low = 5, .patience = 3'600s});
  flow.sent(1, 1'000'000);
  EXPECT_FALSE(flow.armed());
  EXPECT_FALSE(flow.wait_for_room()) << "a harness without a page must never stall the tab";
  flow.acked(0);
  EXPECT_TRUE(flow.armed());
  flow.close();
  EXPECT_FALSE(flow.wait_for_room()) << "a closed flow never waits";
}

TEST(TermOutputFlow, GivesUpOnAPageThatStopsAcknowledging) {
  OutputFlow flow({.high = 10, .low = 5, .patience = 50ms});
  flow.acked(0);
  flow.sent(1, 100);
  EXPECT_TRUE(flow.wait_for_room());
  EXPECT_EQ(flow.unacked(), 0u);
  EXPECT_FALSE(flow.armed()) << "until the page acknowledges again";
  flow.sent(2, 100);
  EXPECT_FALSE(flow.wait_for_room());
}

namespace {

// A reader that hands out `total` bytes of a repeating pattern, then ends;
// counts the bytes it handed out. Its reads are full chunks, or of the
// sizes in `sizes`, taken in turn.
struct PatternReader {
  size_t total;
  std::vector<size_t> sizes = {};
  std::shared_ptr<std::atomic<size_t>> given = std::make_shared<std::atomic<size_t>>(0);

  static char at(size_t i) { return static_cast<char>('a' + (i * 7 + i / 8'192) % 26); }

  ReadFn fn() {
    auto given = this->given;
    size_t total = this->total;
    auto reads = std::make_shared<size_t>(0);
    return [given, total, sizes = this->sizes, reads](char* buf, size_t cap, size_t& n) -> fw::Result<ReadEnd> {
      size_t at_now = given->load();
      if (at_now >= total) return ReadEnd::Closed;
      n = std::min(cap, total - at_now);
      if (!sizes.empty()) n = std::min(n, sizes[(*reads)++ % sizes.size()]);
      for (size_t i = 0; i < n; ++i) buf[i] = at(at_now + i);
      given->store(at_now + n);
      return ReadEnd::Data;
    };
  }
  std::string expected() const {
    std::string s(total, '\0');
    for (size_t i = 0; i < total; ++i) s[i] = at(i);
    return s;
  }
};

}  // namespace

TEST(TermOutputFlow, EmitterHoldsBackUntilThePageCatchesUpAndLosesNothing) {
  constexpr size_t kHigh = 256 * 1024, kLow = 64 * 1024;
  constexpr size_t kTotal = 8 * 1024 * 1024;  // far more than the channel and the window hold
  Recorder rec;
  PatternReader reader{kTotal};
  auto state = state_with_session("t", 1);
  auto sb = std::make_shared<fw::Mutex<Scrollback>>();
  TabThreads tab{rec.emitter(), state, "t", 1};
  tab.gate = std::make_shared<OutputGate>(OutputFlow::Marks{.high = kHigh, .low = kLow, .patience = 3'600s});
  tab.gate->flow.acked(0);  // a page is there and acknowledges
  ASSERT_TRUE(spawn_reader(tab, reader.fn(), sb).ok());

  // Called with rec.mu held; adds up the events not counted yet.
  size_t counted_events = 0, counted_bytes = 0;
  auto sent_bytes = [&] {
    for (; counted_events < rec.events.size(); ++counted_events)
      counted_bytes += data_of(rec.events[counted_events].second).size();
    return counted_bytes;
  };
  // Without acknowledgements the emitter stops once it is past the high mark.
  ASSERT_TRUE(rec.wait_for([&] { return sent_bytes() > kHigh; }));
  std::this_thread::sleep_for(200ms);  // time to run on, were it not held back
  {
    std::lock_guard lk(rec.mu);
    EXPECT_LE(sent_bytes(), kHigh + kBatchTarget + kReadChunk);
    EXPECT_LT(reader.given->load(), kTotal) << "the reader stops too once the channel is full";
  }
  // A page that acknowledges what it parsed gets everything, in order.
  std::atomic<bool> done{false};
  std::thread page([&] {
    size_t acked_events = 0;
    while (!done) {
      uint64_t seq = 0;
      {
        std::unique_lock lk(rec.mu);
        rec.cv.wait_for(lk, 10ms, [&] { return rec.events.size() > acked_events || done.load(); });
        if (rec.events.size() == acked_events) continue;
        acked_events = rec.events.size();
        seq = rec.events.back().second["seq"].get<uint64_t>();
      }
      tab.gate->flow.acked(seq);
    }
  });
  bool all = rec.wait_for([&] { return sent_bytes() == kTotal; });
  done = true;
  page.join();
  ASSERT_TRUE(all);
  std::string got;
  for (auto& e : rec.events) got += data_of(e.second);
  EXPECT_TRUE(got == reader.expected()) << "every byte, in order";
}

// Reads of every size, so that batches form every way (a full chunk taken
// whole by swapping buffers, small ones joined, a joined batch followed by
// a whole one): each batch must carry exactly the bytes read after the
// last one's, nothing left over from an earlier batch's buffer.
TEST(TermPipeline, EveryByteArrivesOnceAndInOrderWhateverTheReadSizes) {
  Recorder rec;
  PatternReader reader{3 * 1024 * 1024, {1, kReadChunk, 100, kReadChunk - 1, 4'096, kReadChunk, 7, 30'000, 65'000}};
  auto state = state_with_session("t", 1);
  auto sb = std::make_shared<fw::Mutex<Scrollback>>();
  TabThreads tab{rec.emitter(), state, "t", 1};
  ASSERT_TRUE(spawn_reader(tab, reader.fn(), sb).ok());
  size_t counted = 0, bytes = 0;
  ASSERT_TRUE(rec.wait_for([&] {
    for (; counted < rec.events.size(); ++counted) bytes += data_of(rec.events[counted].second).size();
    return bytes >= reader.total;
  }));
  std::lock_guard lk(rec.mu);
  std::string got;
  for (size_t i = 0; i < rec.events.size(); ++i) {
    EXPECT_EQ(rec.events[i].second["seq"], i + 1);
    got += data_of(rec.events[i].second);
  }
  EXPECT_TRUE(got == reader.expected()) << "every byte once, in order";
  auto copy = copy_scrollback(*sb);
  EXPECT_EQ(copy.seq, rec.events.size());
  EXPECT_TRUE(copy.buf == got.substr(got.size() - copy.buf.size())) << "the scrollback ends with the last bytes sent";
}

TEST(TermOutputFlow, ClosingTheTabReleasesAHeldEmitter) {
  Recorder rec;
  PatternReader reader{4 * 1024 * 1024};
  auto state = state_with_session("t", 1);
  auto sb = std::make_shared<fw::Mutex<Scrollback>>();
  TabThreads tab{rec.emitter(), state, "t", 1};
  tab.gate = std::make_shared<OutputGate>(OutputFlow::Marks{.high = 64 * 1024, .low = 1'024, .patience = 3'600s});
  tab.gate->flow.acked(0);
  ASSERT_TRUE(spawn_reader(tab, reader.fn(), sb).ok());
  ASSERT_TRUE(rec.wait_for([&] { return !rec.events.empty(); }));
  tab.gate->close();
  // The terminal is drained to its end although nobody acknowledges.
  for (int i = 0; i < 3'000 && reader.given->load() < reader.total; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(reader.given->load(), reader.total);
}

namespace {

// The reader's channel is full by bytes long before it is full by count;
// a chunk alone goes through however large it is, and order is kept.
TEST(TermChannel, BytesLimitHoldsTheSenderUntilRoomAndKeepsOrder) {
  BoundedChannel<std::string> ch(32, 10);
  ASSERT_TRUE(ch.send(std::string(25, 'a')));  // alone: larger than the limit
  std::atomic<int> sent{0};
  std::thread sender([&] {
    ch.send(std::string(6, 'b'));
    sent = 1;
    ch.send(std::string(4, 'c'));
    ch.send(std::string(1, 'd'));
    sent = 2;
    ch.close_sender();
  });
  std::vector<std::string> got;
  while (auto v = ch.recv()) got.push_back(*v);
  sender.join();
  EXPECT_EQ(sent.load(), 2);
  EXPECT_EQ(got, (std::vector<std::string>{std::string(25, 'a'), "bbbbbb", "cccc", "d"}));
}

TEST(TermChannel, ASenderWaitingForBytesGoesOnOnceTheReceiverLeaves) {
  BoundedChannel<std::string> ch(32, 4);
  ASSERT_TRUE(ch.send("abcd"));
  std::atomic<int> result{-1};
  std::thread sender([&] { result = ch.send("e") ? 1 : 0; });
  ch.close_receiver();
  sender.join();
  EXPECT_EQ(result.load(), 0);
}

}  // namespace
