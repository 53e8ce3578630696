"""Session archives: taking a verified copy of a tab's native record."""

import fcntl
import glob
import json
import os
import re
import stat
import time
import urllib.parse

from . import basics, codex_pages, tab_calls

hashlib = basics.lazy_module("hashlib")
shutil = basics.lazy_module("shutil")
sqlite3 = basics.lazy_module("sqlite3")


ARCHIVE_MAX = 4 * 1024 ** 3
SIDECAR_MAX = 256 * 1024 ** 2
FREE_MARGIN = 512 * 1024 ** 2
SQLITE_MAX = 1024 ** 3
SQLITE_SECONDS = 25
SQLITE_BUSY_SECONDS = 2
BACKUP_PAGES = 128
BACKUP_PAUSE = 0.020
STAGING_SECONDS = 30 * 60
ARCHIVE_SECONDS = 7 * 24 * 3600
HASH_PIECE = 8 * 1024 * 1024
DEDUPE_MIN = 1024 * 1024
IDENTITY_LINES = 5
IDENTITY_LINE_BYTES = 65_536
GEMINI_JSON_MAX = 16 * 1024 * 1024
READ_BUFFER = 1024 * 1024
FICLONE = 0x40049409  # Linux ioctl: share the source's blocks (Btrfs, XFS)

MISSING_REFERENCES = ["native 기록 밖의 첨부 파일과 외부 도구 출력은 포함되지 않을 수 있습니다"]
NOT_NATIVE = "지원하는 native provider가 아닙니다"
TAB_UNKNOWN = "탭을 확인하지 못했습니다"
NEED_UUID = "확인된 native UUID가 필요합니다"
NOT_ONE_RECORD = "native 기록이 없거나 중복입니다. 추정하여 보존하지 않습니다"
NO_ROOM = "원본은 유지했습니다. snapshot 용량 또는 디스크 여유를 확인하세요"
SQLITE_LIMIT = "SQLite snapshot의 시간 또는 용량 상한을 넘었습니다"
SQLITE_INTEGRITY = "SQLite snapshot 무결성을 확인하지 못했습니다"
SQLITE_IDENTITY = "SQLite native UUID가 바뀌었습니다"
NOT_JSON_LINE = "native 기록에 JSON이 아닌 줄이 있습니다. 추정하여 보존하지 않습니다"
NOT_JSON = "native 기록이 JSON이 아닙니다. 추정하여 보존하지 않습니다"
BAD_ARCHIVE_ID = "유효한 archiveId가 필요합니다"
NOT_READY = "READY snapshot이 아닙니다"
BAD_FILE = "snapshot 파일 형식 오류"
SNAPSHOT_LINK = "snapshot symlink는 복구하지 않습니다"
HASH_MISMATCH = "snapshot hash가 일치하지 않습니다"
OUTSIDE_UUID = "native UUID 밖의 경로는 복구하지 않습니다"
OUTSIDE_STORE = "native 저장소 밖의 경로입니다"
COMPARE_LIMIT = "SQLite 기록 비교 시간 상한을 넘었습니다"
NEWER_RECORD = "현재 native 기록이 snapshot과 다릅니다. 최신 대화를 덮어쓰지 않았습니다"
WRITER_LEFT_WAL = "SQLite writer의 잔존 WAL이 있어 원본 확인이 필요합니다"

_ARCHIVE_ID = re.compile(r"[0-9a-f]{32}")
_NATIVE_FILE = re.compile(r"([0-9]+)\.native")
_STAGING = re.compile(r"\.preparing-[0-9a-f]{32}")


def native_store(provider):
    """The folder where an agent CLI keeps its session records, or None."""
    parts = {
        "claude": (".claude", "projects"),
        "codex": (".codex", "sessions"),
        "gemini": (".gemini", "tmp"),
        "agy": (".gemini", "antigravity-cli", "conversations"),
    }.get(provider)
    return os.path.join(basics.home(), *parts) if parts else None


def clone_file(src_fd, dst_fd):
    """Makes the empty file dst_fd share src_fd's blocks; False where the file
    system cannot (ext4, tmpfs, another device), dst left empty."""
    if fcntl is None:
        return False
    try:
        fcntl.ioctl(dst_fd, FICLONE, src_fd)
        return True
    except OSError:
        try:
            os.ftruncate(dst_fd, 0)
        except OSError:
            pass
        return False


def _fsync_dir(path):
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def _private_dirs(path):
    """Creates the missing folders of path, each of mode 0700; returns the
    ones it created, outermost first."""
    missing = []
    while not os.path.isdir(path):
        missing.append(path)
        parent = os.path.dirname(path)
        if parent == path:
            break
        path = parent
    created = []
    for folder in reversed(missing):
        try:
            os.mkdir(folder, 0o700)
            created.append(folder)
        except FileExistsError:
            pass
    return created


def _new_file(path):
    return os.open(path, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)


def _copy_fd(src_fd, dst_fd=None, size=None):
    """Reads src_fd from its start in 8 MiB pieces, up to size bytes when
    given, writing them to dst_fd when given: (bytes, sha256 hex)."""
    digest = hashlib.sha256()
    offset = 0
    while size is None or offset < size:
        piece = os.pread(src_fd, HASH_PIECE if size is None else min(HASH_PIECE, size - offset), offset)
        if not piece:
            break
        digest.update(piece)
        if dst_fd is not None:
            view = memoryview(piece)
            while view:
                view = view[os.write(dst_fd, view):]
        offset += len(piece)
    return offset, digest.hexdigest()


def _sha256_of(fd):
    return _copy_fd(fd)


def _sqlite_uri(path, immutable=False):
    uri = "file:" + urllib.parse.quote(os.path.abspath(path)) + "?mode=ro"
    return uri + "&immutable=1" if immutable else uri


def _open_readonly_db(path, immutable=False):
    db = sqlite3.connect(_sqlite_uri(path, immutable), uri=True, timeout=SQLITE_BUSY_SECONDS,
                         isolation_level=None)
    db.execute("PRAGMA busy_timeout=%d" % (SQLITE_BUSY_SECONDS * 1000))
    return db


def _identity_lines(path):
    """The first few lines as JSON values (a line that is too long or does
    not parse gives None)."""
    values = []
    with open(path, "rb") as f:
        for _ in range(IDENTITY_LINES):
            line = f.readline(IDENTITY_LINE_BYTES)
            if not line:
                break
            if not line.endswith(b"\n") and len(line) == IDENTITY_LINE_BYTES:
                values.append(None)
                while True:  # skip the rest of the long line without holding it
                    rest = f.readline(IDENTITY_LINE_BYTES)
                    if not rest or rest.endswith(b"\n"):
                        break
                continue
            try:
                values.append(json.loads(line))
            except ValueError:
                values.append(None)
    return values


def belongs_to(provider, path, session_id):
    """Whether the file at path is the native record of session_id."""
    try:
        if provider == "agy":
            db = _open_readonly_db(path)
            try:
                row = db.execute("SELECT 1 FROM trajectory_meta WHERE cascade_id=? LIMIT 1",
                                 (session_id,)).fetchone()
                return row is not None
            finally:
                db.close()
        if provider == "gemini" and path.endswith(".json") and os.path.getsize(path) < GEMINI_JSON_MAX:
            with open(path, "rb") as f:
                value = json.load(f)
            return isinstance(value, dict) and value.get("sessionId") == session_id
        for value in _identity_lines(path):
            if not isinstance(value, dict):
                continue
            if provider == "codex":
                payload = value.get("payload")
                if (value.get("type") == "session_meta" and isinstance(payload, dict)
                        and payload.get("id") == session_id):
                    return True
            elif value.get("sessionId") == session_id:
                return True
        return False
    except Exception:
        return False


def _regular(path):
    try:
        return stat.S_ISREG(os.lstat(path).st_mode)
    except OSError:
        return False


def _claude_folder_name(cwd):
    return re.sub(r"[^A-Za-z0-9]", "-", cwd)


def native_candidates(provider, session_id, cwd=None):
    """The files of the store that pass the identity check for the session."""
    store = native_store(provider)
    if provider == "claude":
        found = glob.glob(os.path.join(glob.escape(store), "*", glob.escape(session_id) + ".jsonl"))
    elif provider == "codex":
        found = []
        for folder, _dirs, names in os.walk(store):
            found += [os.path.join(folder, n) for n in names if session_id in n and n.endswith(".jsonl")]
    elif provider == "agy":
        found = [os.path.join(store, session_id + ".db")]
    else:
        found = glob.glob(os.path.join(glob.escape(store), "*", "chats",
                                       "*%s*.json*" % glob.escape(session_id[:8])))
    found = sorted(p for p in found if _regular(p) and belongs_to(provider, p, session_id))
    if provider == "claude" and len(found) > 1 and isinstance(cwd, str) and cwd:
        # claude --resume reads the project folder named after the working folder.
        preferred = [p for p in found if os.path.basename(os.path.dirname(p)) == _claude_folder_name(cwd)]
        if preferred:
            found = preferred
    return found


def _side_files(main, session_id):
    """Files kept next to a Claude transcript in the folder named by its
    session (sub-agent transcripts, tool results)."""
    folder = os.path.join(os.path.dirname(main), session_id)
    try:
        if not stat.S_ISDIR(os.lstat(folder).st_mode):
            return []
    except OSError:
        return []
    files = []
    for parent, dirs, names in os.walk(folder):
        dirs.sort()
        files += [os.path.join(parent, n) for n in sorted(names) if _regular(os.path.join(parent, n))]
    return files


def _free_bytes(path):
    st = os.statvfs(path)
    return st.f_bavail * st.f_frsize


def _scan_lines(f, size, sink):
    """Reads whole lines of f up to size bytes, stopping at a line without its
    line feed (still being written). Every non-blank line must be JSON.
    Returns (length, sha256 hex) of the complete lines; sink gets each."""
    digest = hashlib.sha256()
    length = 0
    while length < size:
        line = f.readline(size - length)
        if not line.endswith(b"\n"):
            break
        if line.strip():
            try:
                json.loads(line)
            except ValueError:
                raise basics.ToolError(NOT_JSON_LINE)
        digest.update(line)
        if sink is not None:
            sink(line)
        length += len(line)
    return length, digest.hexdigest()


def copy_verified_prefix(src, dst):
    """Archives the complete, valid JSON lines of a record that may still be
    growing: (bytes, sha256). A clone is cut to the verified prefix (the
    clone is read, never the original again); without one the lines are
    copied. dst is a new file of mode 0600, flushed to disk."""
    src_fd = os.open(src, os.O_RDONLY | os.O_NOFOLLOW)
    try:
        size = os.fstat(src_fd).st_size
        dst_fd = _new_file(dst)
        done = False
        try:
            if clone_file(src_fd, dst_fd):
                with open(dst, "rb", buffering=READ_BUFFER) as clone:
                    length, digest = _scan_lines(clone, os.fstat(dst_fd).st_size, None)
                os.ftruncate(dst_fd, length)
            else:
                with open(src_fd, "rb", buffering=READ_BUFFER, closefd=False) as f, \
                        open(dst_fd, "wb", buffering=READ_BUFFER, closefd=False) as out:
                    length, digest = _scan_lines(f, size, out.write)
            os.fchmod(dst_fd, 0o600)
            os.fsync(dst_fd)
            done = True
        finally:
            os.close(dst_fd)
            if not done:
                os.unlink(dst)
    finally:
        os.close(src_fd)
    return length, digest


def copy_bytes(src, dst, must_parse=False):
    """Archives the current bytes of a file: (bytes, sha256)."""
    src_fd = os.open(src, os.O_RDONLY | os.O_NOFOLLOW)
    try:
        size = os.fstat(src_fd).st_size
        dst_fd = _new_file(dst)
        try:
            length, digest = _copy_fd(src_fd, dst_fd, size)
            os.fsync(dst_fd)
        finally:
            os.close(dst_fd)
    finally:
        os.close(src_fd)
    if must_parse:
        try:
            with open(dst, "rb") as f:
                json.load(f)
        except ValueError:
            raise basics.ToolError(NOT_JSON)
    return length, digest


def clone_or_copy(src, dst):
    """A side file that is not JSON lines: cloned where possible, else copied."""
    src_fd = os.open(src, os.O_RDONLY | os.O_NOFOLLOW)
    try:
        dst_fd = _new_file(dst)
        try:
            cloned = clone_file(src_fd, dst_fd)
            if cloned:
                os.fchmod(dst_fd, 0o600)
                os.fsync(dst_fd)
                result = _sha256_of(dst_fd)
        finally:
            os.close(dst_fd)
    finally:
        os.close(src_fd)
    if cloned:
        return result
    os.unlink(dst)
    return copy_bytes(src, dst)


def sqlite_snapshot(src, folder, dst, session_id):
    """A consistent copy of a live SQLite database through the online backup,
    a few pages at a time so the writer is never held up for long."""
    tmp = os.path.join(folder, "snapshot.db")
    os.close(_new_file(tmp))
    try:
        if os.lstat(src).st_size > SQLITE_MAX:
            raise basics.ToolError(SQLITE_LIMIT)
        source = _open_readonly_db(src)
        try:
            target = sqlite3.connect(tmp, isolation_level=None)
        except BaseException:
            source.close()
            raise
        try:
            page_size = source.execute("PRAGMA page_size").fetchone()[0]
            deadline = time.monotonic() + SQLITE_SECONDS

            def progress(_status, _remaining, total):
                if time.monotonic() > deadline or total * page_size > SQLITE_MAX:
                    raise basics.ToolError(SQLITE_LIMIT)
                time.sleep(BACKUP_PAUSE)

            try:
                source.backup(target, pages=BACKUP_PAGES, progress=progress, sleep=BACKUP_PAUSE)
            except sqlite3.Error:
                if time.monotonic() > deadline:
                    raise basics.ToolError(SQLITE_LIMIT)
                raise
            target.execute("PRAGMA journal_mode=DELETE")
            check = target.execute("PRAGMA integrity_check").fetchall()
            if check != [("ok",)]:
                raise basics.ToolError(SQLITE_INTEGRITY)
        finally:
            target.close()
            source.close()
        if not belongs_to("agy", tmp, session_id):
            raise basics.ToolError(SQLITE_IDENTITY)
        os.chmod(tmp, 0o600)
        fd = os.open(tmp, os.O_RDONLY)
        try:
            os.fsync(fd)
            result = _sha256_of(fd)
        finally:
            os.close(fd)
        os.rename(tmp, dst)
        return result
    finally:
        for leftover in (tmp, tmp + "-journal"):
            try:
                os.unlink(leftover)
            except FileNotFoundError:
                pass


def _archive_file(provider, path, is_main, folder, dst, session_id):
    if provider == "agy" and is_main:
        return sqlite_snapshot(path, folder, dst, session_id)
    if path.endswith(".jsonl"):
        return copy_verified_prefix(path, dst)
    if not is_main:
        return clone_or_copy(path, dst)
    return copy_bytes(path, dst, must_parse=True)


def _write_manifest(folder, manifest):
    data = json.dumps(manifest, indent=2, ensure_ascii=False).encode("utf-8")
    fd = _new_file(os.path.join(folder, "manifest.json"))
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.fsync(fd)
    finally:
        os.close(fd)


def make_archive(arguments):
    """Archives the session of a tab; pruning is the caller's (archive_restore.archive_tab)."""
    tab, error = tab_calls.read_tab({"tab": arguments.get("tab")})
    if error is not None or not tab:
        raise basics.ToolError(error or TAB_UNKNOWN)
    if not isinstance(tab, dict):
        raise basics.ToolError(TAB_UNKNOWN)
    session_id = tab.get("sessionId")
    if not isinstance(session_id, str) or not codex_pages._UUID.fullmatch(session_id):
        raise basics.ToolError(NEED_UUID)
    provider = tab.get("agent")
    if native_store(provider) is None:
        raise basics.ToolError(NOT_NATIVE)
    cwd = tab.get("cwd") if isinstance(tab.get("cwd"), str) else None

    found = native_candidates(provider, session_id, cwd)
    if len(found) != 1:
        raise basics.ToolError(NOT_ONE_RECORD)
    main = found[0]
    sides = _side_files(main, session_id) if provider == "claude" else []
    main_size = os.lstat(main).st_size
    side_size = sum(os.lstat(p).st_size for p in sides)
    skipped = 0
    if sides and (main_size + side_size > ARCHIVE_MAX or side_size > SIDECAR_MAX):
        skipped, sides, side_size = len(sides), [], 0
    total = main_size + side_size

    root = basics.archive_root()
    _private_dirs(root)
    os.chmod(root, 0o700)
    if total > ARCHIVE_MAX or _free_bytes(root) < total + FREE_MARGIN:
        raise basics.ToolError(NO_ROOM)

    archive_id = os.urandom(16).hex()
    staging = os.path.join(root, ".preparing-" + archive_id)
    final = os.path.join(root, archive_id)
    store = native_store(provider)
    os.mkdir(staging, 0o700)
    renamed = False
    try:
        files = []
        for n, path in enumerate([main] + sides):
            name = "%d.native" % n
            length, digest = _archive_file(provider, path, n == 0, staging,
                                           os.path.join(staging, name), session_id)
            files.append({"file": name, "relativePath": os.path.relpath(path, store),
                          "bytes": length, "sha256": digest})
        _write_manifest(staging, {
            "schemaVersion": 1,
            "archiveId": archive_id,
            "provider": provider,
            "sessionId": session_id,
            "cwd": cwd,
            "createdAt": int(time.time()),
            "state": "READY",
            "snapshotType": "verified-prefix",
            "sealed": False,
            "workspaceRestored": False,
            "missingReferences": MISSING_REFERENCES,
            "sidecarsSkipped": skipped,
            "files": files,
        })
        _fsync_dir(staging)
        os.rename(staging, final)
        renamed = True
        _fsync_dir(root)
    except BaseException:
        # A failed archive leaves nothing: not the staging folder, and not a
        # renamed folder whose rename may not have reached the disk.
        shutil.rmtree(final if renamed else staging, ignore_errors=True)
        raise
    return {"archiveId": archive_id, "sessionId": session_id, "provider": provider, "cwd": cwd,
            "files": len(files), "snapshotType": "verified-prefix", "sealed": False, "path": final}, None

