// Pseudo-terminals (Linux): open a master/slave pair, start a program on the
// slave side as the leader of a new session with the slave as its controlling
// terminal, then read, write and resize the master.
//
// Every descriptor is close-on-exec, so the tabs' programs never inherit each
// other's terminals. The master is non-blocking (the flag is shared by every
// copy of the descriptor); Reader and Writer wait with poll() instead, which
// lets a Writer be woken up and stopped while the program does not read.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/result.h"
#include "platform/process.h"

namespace platform::pty {

struct Size {
  uint16_t rows = 24;
  uint16_t cols = 80;
};

// The master side, used for resizing and for reading the size.
class Master {
 public:
  Master() = default;
  explicit Master(fw::Fd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }
  // The kernel delivers SIGWINCH to the terminal's foreground process group.
  fw::Status resize(Size size) const;
  fw::Result<Size> size() const;

 private:
  fw::Fd fd_;
};

// What one read of the master gave.
enum class ReadEnd { Data, Closed };

// A copy of the master for reading. The end of the terminal (every holder of
// the slave closed it: EIO on Linux) and end of stream both read as Closed.
class Reader {
 public:
  explicit Reader(fw::Fd fd) : fd_(std::move(fd)) {}
  // Blocks until bytes arrive, then takes whatever else is already there up
  // to `cap`; n is set on Data. Interrupted reads retry. The descriptor is
  // the master's non-blocking one: taking what is there never waits.
  // The failure text is the system's description.
  fw::Result<ReadEnd> read(char* buf, size_t cap, size_t& n);

 private:
  fw::Fd fd_;
};

// A copy of the master for writing.
class Writer {
 public:
  explicit Writer(fw::Fd fd) : fd_(std::move(fd)) {}
  // Writes as much of `data` as the terminal accepts, waiting up to the point
  // where `wake_fd` (an eventfd or pipe, -1 for none) becomes readable. Returns
  // the number of bytes written; 0 with no error means it was woken up.
  fw::Result<size_t> write_some(const char* data, size_t len, int wake_fd);
  // Writes what the terminal takes right now, never waiting: 0 when it is
  // full (or the descriptor would block).
  fw::Result<size_t> try_write(const char* data, size_t len);
  // Writes everything, waiting as long as it takes.
  fw::Status write_all(std::string_view data);

 private:
  fw::Fd fd_;
};

// Sends SIGHUP to the program's pid, never after the program was reaped (so a
// reused pid is never hit). Copies share one state with the Child.
class Killer {
 public:
  fw::Status hangup() const;
  fw::Status signal(int sig) const;

  struct State;

 private:
  friend class Child;
  std::shared_ptr<State> state_;
};

// How the program ended.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
  // The exit code; a program ended by a signal reports 1.
  uint32_t exit_code() const { return code ? static_cast<uint32_t>(*code) : 1u; }
};

class Child {
 public:
  Child(Child&&) noexcept = default;
  Child& operator=(Child&&) noexcept;
  // A child that nobody waited for gets SIGHUP and is reaped in the background.
  ~Child();

  pid_t pid() const;
  Killer killer() const;
  // Blocks until the program ends, then reaps it.
  fw::Result<ExitStatus> wait();

 private:
  friend class Pair;
  Child() = default;
  void abandon();
  std::shared_ptr<Killer::State> state_;
};

struct SpawnSpec {
  // An absolute path, or a name looked up on the PATH of `env`.
  std::string program;
  // argv[1..]; argv[0] is `program` as given.
  std::vector<std::string> args;
  std::filesystem::path cwd;
  // The complete environment, "NAME=value" each.
  std::vector<std::string> env;
};

class Pair {
 public:
  // Opens a pair of `size` (0 rows or columns are raised to 1).
  static fw::Result<Pair> open(Size size);

  Pair(Pair&&) noexcept = default;
  Pair& operator=(Pair&&) noexcept = default;

  // Starts the program on the slave side and closes the parent's slave right
  // away: once the program and everything it started have closed the
  // terminal, the master reads EIO. A second spawn fails.
  fw::Result<Child> spawn(const SpawnSpec& spec);

  // Independent copies of the master.
  fw::Result<Reader> reader() const;
  fw::Result<Writer> writer() const;
  // Hands the master over; the pair is empty afterwards.
  Master take_master();

  int master_fd() const { return master_.get(); }
  bool slave_open() const { return static_cast<bool>(slave_); }

 private:
  Pair() = default;
  fw::Fd master_, slave_;
  std::string slave_path_;
};

}  // namespace platform::pty
