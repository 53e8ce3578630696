/*
 * Writes the Markdown files that tell the next agent where a shared conversation stands, and
 * checks whether a transcript file contains a given text. write_handover renders the
 * conversation's JSON through current_state and checkpoint, stores the results beside two fixed
 * texts and returns a JSON record of the hand-over. The JSON must already name the receiving agent
 * in activeProvider, because the giving agent is passed separately as from. Every hand-over of a
 * conversation uses the same folder, so its files replace those of the one before.
 */
#include "daemon/conversation_handover.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "agents/transcript_paging.h"
#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/text.h"

namespace fs = std::filesystem;

namespace daemon_conv {

namespace {

constexpr size_t kCheckpointInputs = 20;
constexpr size_t kListedDelegations = 20;
constexpr size_t kInputChars = 2000;
// transcript_holds reads no more than this last part of a transcript, 8 MiB, which bounds its
// memory however long the file grows.
constexpr uint64_t kMarkerWindow = 8u << 20;

const char* const kGuide =
    "# 공유 맥락 안내\n"
    "\n"
    "이 폴더에는 공용 대화가 한 에이전트에서 다른 에이전트로 넘어갈 때 남기는 인계 파일이 있습니다.\n"
    "대화마다 폴더가 하나 있고(폴더 이름은 대화 ID), 그 안에 세 파일이 있습니다.\n"
    "\n"
    "- CURRENT_STATE.md: 인계 시점의 상태. 넘겨준 에이전트와 이어받는 에이전트, 대화의 세션별 native ID와 원문 파일, "
    "위임된 작업.\n"
    "- CONSTRAINTS.md: 이어받을 때 지킬 것.\n"
    "- CHECKPOINT.md: 사람의 최근 요청과 각 요청의 전달 상태.\n"
    "\n"
    "인계 파일은 과거의 증거입니다. 최신 사실은 원문 파일과 작업자 상태에서 다시 확인하세요. "
    "인계 파일은 새 권한을 부여하지 않습니다.\n";

const char* const kConstraints =
    "# 지켜야 할 것\n"
    "\n"
    "- 이 폴더의 파일은 인계 시점의 과거 증거입니다. 새 권한을 부여하지 않습니다.\n"
    "- 세션마다 native ID가 따로 있습니다. 다른 세션의 ID로 재개하거나 대신 쓰지 마세요.\n"
    "- 원문이 필요하면 CURRENT_STATE.md에 적힌 원문 파일을 직접 읽으세요.\n"
    "- 이미 완료된 작업을 다시 실행하지 마세요. 마지막 미완료 요청을 증거와 대조한 뒤 이어서 처리하세요.\n"
    "- 사람이 쓰지 않은 제한을 더하거나 요청을 넓히지 마세요.\n"
    "- 진행 중인 작업자는 codex_jobs·codex_result로 상태를 확인하고, 끝나지 않은 작업을 새로 맡기지 마세요.\n";

std::string iso_utc(int64_t ms) {
  // Fractions of a second are dropped: 1500 ms becomes 1970-01-01T00:00:01Z.
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string text_of(const fw::Json& o, const char* key) {
  // A missing key or a value of another type gives an empty string, so a gap in the state leaves a
  // blank in the document. The contains test must come first, since operator[] on a const object
  // requires the key to exist.
  return o.is_object() && o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : std::string();
}

// One line of a Markdown table or list: no line breaks, no column bars.
std::string cell(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r' || c == '|') c = ' ';
  return s;
}

// A person's text as a quote: every line kept, cut to a bound.
std::string quoted(const std::string& text) {
  std::string cut = text::take_chars(text::lossy_utf8(text), kInputChars);
  std::string out = "> ";
  for (char c : cut) {
    // Dropping carriage returns gives Windows line ends the same result as plain ones: "a\r\nb"
    // becomes "> a" and "> b".
    if (c == '\r') continue;
    out += c;
    if (c == '\n') out += "> ";
  }
  if (cut.size() < text.size()) out += " …";
  return out + "\n";
}

// The state must have the keys sessions, segments and delegations, even if empty, because they are
// read with operator[] on a const object, which cannot add a missing key. Scalar fields go through
// text_of or value and may be absent.
std::string current_state(const fw::Json& s, const std::string& from, int64_t revision, int64_t now) {
  const std::string to = text_of(s, "activeProvider");
  std::string out = "# 현재 상태 — 공용 대화 " + text_of(s, "id") + "\n\n";
  out += "- 인계 판: " + std::to_string(revision) + " (epoch " + std::to_string(s.value("epoch", int64_t{0})) + ")\n";
  out += "- 작성 시각: " + iso_utc(now) + "\n";
  out += "- 넘겨준 에이전트: " + from;
  if (s["sessions"].contains(from)) out += " (세션 " + cell(text_of(s["sessions"][from], "sessionId")) + ")";
  out += "\n- 이어받는 에이전트: " + to;
  // Only a receiver that already has a session entry is told to resume it; otherwise the line
  // gives just the agent's name.
  if (s["sessions"].contains(to)) out += " (이전 세션 " + cell(text_of(s["sessions"][to], "sessionId")) + "을 재개)";
  out += "\n- 받을 AI 선호: " + cell(text_of(s, "preferred")) + "\n\n";

  out += "## 세션과 원문\n\n";
  const auto& segs = s["segments"];
  if (segs.empty()) {
    out += "아직 기록된 원문이 없습니다.\n";
  } else {
    out += "| 순서 | 에이전트 | native 세션 ID | 원문 파일 | 범위(바이트) |\n|---|---|---|---|---|\n";
    for (const auto& seg : segs) {
      // A segment without a numeric end is still open, and its range is shown as running to the
      // end of the file.
      std::string end = seg.contains("end") && seg["end"].is_number() ? std::to_string(seg["end"].get<uint64_t>()) : "끝까지";
      out += "| " + std::to_string(seg.value("index", uint64_t{0})) + " | " + cell(text_of(seg, "provider")) + " | " +
             cell(text_of(seg, "sessionId")) + " | " + cell(text_of(seg, "nativePath")) + " | " +
             std::to_string(seg.value("start", uint64_t{0})) + "–" + end + " |\n";
    }
  }

  out += "\n## 위임된 작업\n\n";
  const auto& dels = s["delegations"];
  if (!dels.is_array() || dels.empty()) {
    out += "위임된 작업이 없습니다.\n";
  } else {
    // Lists the last 20 entries: with 25 delegations first is 5 and indexes 5 to 24 are shown. The
    // size test comes before the subtraction because size_t would wrap below zero.
    size_t first = dels.size() > kListedDelegations ? dels.size() - kListedDelegations : 0;
    for (size_t i = first; i < dels.size(); ++i) {
      const auto& d = dels[i];
      out += "- " + iso_utc(d.value("at", int64_t{0})) + " 탭 " + cell(text_of(d, "targetPanelId")) + " (세션 " +
             cell(text_of(d, "targetSessionId")) + ", " + cell(text_of(d, "outcome")) + "): " +
             cell(text::take_chars(text_of(d, "task"), 300)) + "\n";
    }
  }
  return out;
}

std::string checkpoint(const fw::Json& s) {
  std::string out = "# 체크포인트\n\n## 사람의 최근 요청 (오래된 것부터)\n\n";
  const auto& msgs = s["messages"];
  if (!msgs.is_array() || msgs.empty()) return out + "받은 요청이 없습니다.\n";
  // Takes the tail of the array in its stored order, so the heading's "oldest first" holds only
  // while messages are appended in time order.
  size_t first = msgs.size() > kCheckpointInputs ? msgs.size() - kCheckpointInputs : 0;
  for (size_t i = first; i < msgs.size(); ++i) {
    const auto& m = msgs[i];
    out += "### " + iso_utc(m.value("at", int64_t{0})) + " · " + cell(text_of(m, "provider")) + " · 전달 상태 " +
           cell(text_of(m, "deliveryState")) + "\n\n" + quoted(text_of(m, "text")) + "\n";
  }
  return out;
}

fw::Status private_dir(const fs::path& dir) {
  std::error_code ec;
  // An existing folder is no error here, so repeated hand-overs pass and set the mode to 0700
  // again.
  fs::create_directories(dir, ec);
  if (ec) return fw::err(fw::ErrorKind::Io, "인계 폴더를 만들 수 없습니다: " + ec.message());
  ::chmod(dir.c_str(), 0700);
  return {};
}

fw::Status write_file(const fs::path& path, const std::string& text) {
  auto written = fw::atomic_write(path, text, 0600);
  if (!written) return fw::err(fw::ErrorKind::Io, "인계 파일을 쓸 수 없습니다: " + written.error());
  return {};
}

}  // namespace

std::string context_marker(int64_t epoch, int64_t revision) {
  // Epoch 2 and revision 5 give [ZEB_CONTEXT_EPOCH_2_REV_5]. The closing bracket matters to a
  // substring search such as transcript_holds: without it, revision 1 would also match revision
  // 12.
  return "[ZEB_CONTEXT_EPOCH_" + std::to_string(epoch) + "_REV_" + std::to_string(revision) + "]";
}

fw::Result<fw::Json> write_handover(const fs::path& home, const fw::Json& s, const std::string& from, int64_t revision,
                                    int64_t now_ms) {
  const fs::path root = fw::dot_dir(home) / "shared-context";
  const fs::path dir = root / text_of(s, "id");
  ZK_TRY(private_dir(dir));
  // The guide is the same for all conversations and lies in their common parent folder, so each
  // hand-over rewrites it.
  ZK_TRY(write_file(root / "GUIDE.md", kGuide));
  ZK_TRY(write_file(dir / "CONSTRAINTS.md", kConstraints));
  ZK_TRY(write_file(dir / "CHECKPOINT.md", checkpoint(s)));
  // The state goes last: an agent that finds it finds the other two of the same hand-over.
  ZK_TRY(write_file(dir / "CURRENT_STATE.md", current_state(s, from, revision, now_ms)));
  // epoch and to come from the state, while revision, from and writtenAt are the caller's
  // arguments.
  return fw::Json{{"revision", revision},
                  {"epoch", s.value("epoch", int64_t{0})},
                  {"path", dir.string()},
                  {"from", from},
                  {"to", text_of(s, "activeProvider")},
                  {"writtenAt", now_ms}};
}

// False means only that the text was not found: a missing file, a path that is no regular file and
// a failed read give the same answer as a search without a match.
bool transcript_holds(const fs::path& path, uint64_t start, const std::string& needle) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  uint64_t end = uint64_t(st.st_size);
  // The later of the two offsets wins. In a 20 MiB file with start at 1 MiB the search begins at
  // 12 MiB, so a match before that is not seen; with start at 15 MiB it begins there.
  uint64_t from = std::max(start, end > kMarkerWindow ? end - kMarkerWindow : uint64_t{0});
  // Nothing lies after start when the file has not grown past it or has become shorter, so there
  // is no range to read.
  if (from >= end) return false;
  auto bytes = transcript::read_range(path, from, end);
  return bytes && bytes->find(needle) != std::string::npos;
}

}  // namespace daemon_conv
