// The voice table, the assignments file and the storage helpers of the
// voice module.
#include "dots/dot_voice.h"

#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/text.h"

namespace dot_voice {

// Not recursive: resolve_voice, voice_list and voice_set lock it themselves, so they must not call
// one another, and read_assignments and atomic_write rely on the caller holding it.
std::mutex STORE;

namespace {

// Unicode White_Space.
bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}
bool is_control(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

bool is_builtin(std::string_view id) {
  for (const auto& v : VOICES)
    if (id == v.id) return true;
  return false;
}

}  // namespace

Res<fs::path> root() {
  auto d = fw::app_data_dir();
  if (!d) return fw::err("storage_read");
  return *d;
}

Status panel_ok(std::string_view panel_id) {
  // The id arrives as a JSON string, so it is valid UTF-8.
  const std::u32string chars = text::decode_lossy(panel_id);
  // Starts true so that an empty id is refused as blank. A tab counts as white space but is
  // refused as a control character. The limit is in code points, not bytes: 256 Hangul syllables
  // pass although they take 768 bytes.
  bool blank = true;
  for (char32_t c : chars) {
    if (!is_white(c)) blank = false;
    if (is_control(c)) return fw::err("invalid_panel");
  }
  if (blank || chars.size() > 256) return fw::err("invalid_panel");
  return {};
}

uint32_t fnv1a(std::string_view bytes) {
  uint32_t h = 2166136261u;
  // The bytes must be unsigned: a signed char of 0x80 or more would be sign-extended and change
  // the hash. The multiplication is meant to wrap at 32 bits.
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 16777619u;
  }
  return h;
}

// An empty id hashes to 2166136261, which leaves 2 modulo 7 and picks the third row. Adding,
// removing or reordering voices can change the voice of panels without an assignment.
size_t automatic_index(std::string_view panel_id) { return fnv1a(panel_id) % VOICES.size(); }

Res<fw::Json> read_json(const fs::path& path, fw::Json missing) {
  auto bytes = fw::read_file(path);
  if (!bytes) {
    // Only a missing file counts as empty. Were other read failures treated alike, voice_set could
    // replace existing assignments with a nearly empty object.
    if (bytes.kind() == fw::ErrorKind::NotFound) return missing;
    return fw::err("storage_read");
  }
  // The JSON grammar allows exactly space, tab, line feed and carriage
  // return around a value; an empty file is no value at all.
  fw::Json j = fw::Json::parse(*bytes, nullptr, false);
  if (j.is_discarded()) return fw::err("storage_invalid");
  return j;
}

Res<fw::Json> read_assignments(const fs::path& path) {
  auto j = read_json(path, fw::Json::object());
  if (!j) return j;
  if (!j->is_object()) return fw::err("storage_invalid");
  // One value that is not a string fails the whole file. resolve_voice depends on this, since
  // get_ref throws on any other type.
  for (const auto& [k, v] : j->items())
    if (!v.is_string()) return fw::err("storage_invalid");
  return j;
}

Status atomic_write(const fs::path& path, std::string_view bytes) {
  if (!path.has_parent_path()) return fw::err("storage_write");
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fw::err("storage_write");
  if (!fw::atomic_write(path, bytes, 0600)) return fw::err("storage_write");
  return {};
}

Res<std::string> resolve_voice(const fs::path& data_dir, std::string_view panel_id) {
  return io<std::string>([&]() -> Res<std::string> {
    std::lock_guard lock(STORE);
    auto a = read_assignments(data_dir / "dot-voices.json");
    if (!a) return a.failure();
    auto it = a->find(std::string(panel_id));
    // An assignment naming a voice outside the table falls through to the automatic choice; the
    // file keeps it unchanged.
    if (it != a->end() && is_builtin(it->get_ref<const std::string&>())) return it->get<std::string>();
    return std::string(VOICES[automatic_index(panel_id)].id);
  });
}

Res<fw::Json> voice_list(const fs::path& data_dir) {
  return io<fw::Json>([&]() -> Res<fw::Json> {
    std::lock_guard lock(STORE);
    fw::Json pool = fw::Json::array();
    for (const auto& v : VOICES) {
      fw::Json row = fw::Json::object();
      row["id"] = v.id;
      row["name"] = v.name;
      row["gender"] = v.gender;
      pool.push_back(std::move(row));
    }
    auto a = read_assignments(data_dir / "dot-voices.json");
    if (!a) return a.failure();
    fw::Json out = fw::Json::object();
    out["pool"] = std::move(pool);
    // Passed on as stored, so it may name voices that are not in the pool.
    out["assigned"] = std::move(*a);
    return out;
  });
}

Status voice_set(const fs::path& data_dir, std::string_view panel_id, const std::optional<std::string>& voice_id) {
  auto r = io<bool>([&]() -> Res<bool> {
    // Held from the read to the write; otherwise two calls could start from the same object and
    // the later write would undo the earlier one.
    std::lock_guard lock(STORE);
    const fs::path file = data_dir / "dot-voices.json";
    auto a = read_assignments(file);
    if (!a) return a.failure();
    if (auto ok = panel_ok(panel_id); !ok) return ok.failure();
    const std::string key(panel_id);
    if (!voice_id) {
      // Clearing a panel that has no assignment is not an error; the file is still written.
      a->erase(key);
    } else {
      if (!is_builtin(*voice_id)) return fw::err("invalid_voice");
      (*a)[key] = *voice_id;
    }
    std::string bytes;
    // dump() throws on text that is not UTF-8. Caught here it gives "storage_write"; left to io it
    // would become "internal".
    try {
      bytes = a->dump();
    } catch (...) {
      return fw::err("storage_write");
    }
    if (auto w = atomic_write(file, bytes); !w) return w.failure();
    return true;
  });
  if (!r) return r.failure();
  return {};
}

}  // namespace dot_voice
