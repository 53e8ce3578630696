"""Session archives: reading, pruning, restoring and de-duplicating archives."""

import json
import os
import stat
import time

from . import archives, basics, codex_pages

hashlib = basics.lazy_module("hashlib")
shutil = basics.lazy_module("shutil")
sqlite3 = basics.lazy_module("sqlite3")


def _read_manifest(folder):
    """The manifest of an archive folder as a dict, or None."""
    try:
        fd = os.open(os.path.join(folder, "manifest.json"), os.O_RDONLY | os.O_NOFOLLOW)
        with open(fd, "rb") as f:
            value = json.load(f)
    except Exception:  # missing, unreadable, not JSON, nested too deep
        return None
    return value if isinstance(value, dict) else None


def _safe_relative(rel, session_id):
    """Whether a manifest path stays relative, below the store and names the
    session in one of its components."""
    if not isinstance(rel, str) or not rel or "\x00" in rel or os.path.isabs(rel):
        return False
    parts = rel.split("/")
    if ".." in parts or "." in parts or "" in parts:
        return False
    return any(session_id in p or session_id[:8] in p for p in parts)


def _inside_store(store, rel):
    target = os.path.join(store, rel)
    real_store = os.path.realpath(store)
    real = os.path.realpath(target)
    return target if real.startswith(real_store + os.sep) else None


def _main_record_exists(manifest):
    store = archives.native_store(manifest.get("provider"))
    files = manifest.get("files")
    session_id = manifest.get("sessionId")
    if store is None or not isinstance(files, list) or not files or not isinstance(files[0], dict) \
            or not isinstance(session_id, str):
        return False
    rel = files[0].get("relativePath")
    if not _safe_relative(rel, session_id):
        return False
    return os.path.exists(os.path.join(store, rel))


def _archive_folders(root):
    """(folder, manifest) of every archive folder with a readable manifest."""
    found = []
    try:
        entries = list(os.scandir(root))
    except OSError:
        return found
    for entry in entries:
        if not archives._ARCHIVE_ID.fullmatch(entry.name) or not entry.is_dir(follow_symlinks=False):
            continue
        manifest = _read_manifest(entry.path)
        if manifest is not None:
            found.append((entry.path, manifest))
    return found


def prune_archives(keep=None, now=None):
    """Removes stale staging folders, every archive of a session but its
    newest, and the newest too after a week unless its record is gone from
    the native store (then the archive is the only copy left)."""
    root = basics.archive_dir()
    if os.path.islink(root) or os.path.islink(basics.zeb_dir()):
        return
    now = time.time() if now is None else now
    try:
        entries = list(os.scandir(root))
    except OSError:
        return
    for entry in entries:
        if archives._STAGING.fullmatch(entry.name) and entry.is_dir(follow_symlinks=False):
            try:
                if now - entry.stat(follow_symlinks=False).st_mtime > archives.STAGING_SECONDS:
                    shutil.rmtree(entry.path, ignore_errors=True)
            except OSError:
                pass
    groups = {}
    for folder, manifest in _archive_folders(root):
        created = manifest.get("createdAt")
        if not isinstance(created, (int, float)) or isinstance(created, bool):
            continue
        try:
            tie = os.lstat(os.path.join(folder, "manifest.json")).st_mtime_ns
        except OSError:
            continue
        key = (str(manifest.get("provider")), str(manifest.get("sessionId")))
        # The archive just made counts as newest even within the same second.
        order = (os.path.basename(folder) == keep, created, tie)
        groups.setdefault(key, []).append((order, folder, manifest))
    for members in groups.values():
        members.sort(key=lambda m: m[0], reverse=True)
        newest = members[0]
        doomed = [m[1] for m in members[1:]]
        if now - newest[2]["createdAt"] > archives.ARCHIVE_SECONDS and _main_record_exists(newest[2]):
            doomed.append(newest[1])
        for folder in doomed:
            shutil.rmtree(folder, ignore_errors=True)


def _dump_digest(path, immutable, deadline):
    """SHA-256 of a database's SQL dump, interrupted at the deadline."""
    db = archives._open_readonly_db(path, immutable)
    try:
        db.set_progress_handler(lambda: 1 if time.monotonic() > deadline else 0, 10_000)
        digest = hashlib.sha256()
        for statement in db.iterdump():
            if time.monotonic() > deadline:
                raise basics.ToolError(archives.COMPARE_LIMIT)
            digest.update(statement.encode("utf-8") + b"\n")
        return digest.hexdigest()
    except sqlite3.OperationalError:
        if time.monotonic() > deadline:
            raise basics.ToolError(archives.COMPARE_LIMIT)
        raise
    finally:
        db.close()


def _same_database(archived, current):
    try:
        mine = _dump_digest(archived, True, time.monotonic() + archives.SQLITE_SECONDS)
        theirs = _dump_digest(current, False, time.monotonic() + archives.SQLITE_SECONDS)
    except sqlite3.Error:
        return False
    return mine == theirs


def _same_bytes(path, length, digest):
    try:
        fd = os.open(path, os.O_RDONLY)
    except OSError:
        return False
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode) or os.fstat(fd).st_size != length:
            return False
        return archives._sha256_of(fd) == (length, digest)
    finally:
        os.close(fd)


def _restore_plan(folder, manifest):
    """Checks every file before anything is written: [(archived file, target,
    bytes, sha256, target exists)]."""
    provider = manifest.get("provider")
    session_id = manifest.get("sessionId")
    store = archives.native_store(provider)
    if store is None:
        raise basics.ToolError(archives.NOT_NATIVE)
    files = manifest.get("files")
    if not isinstance(files, list) or not files:
        raise basics.ToolError(archives.BAD_FILE)
    plan = []
    targets = set()
    for entry in files:
        if not isinstance(entry, dict) or not isinstance(entry.get("file"), str) \
                or not archives._NATIVE_FILE.fullmatch(entry["file"]):
            raise basics.ToolError(archives.BAD_FILE)
        length, digest = entry.get("bytes"), entry.get("sha256")
        if not isinstance(length, int) or isinstance(length, bool) or not isinstance(digest, str):
            raise basics.ToolError(archives.BAD_FILE)
        archived = os.path.join(folder, entry["file"])
        try:
            st = os.lstat(archived)
        except OSError:
            raise basics.ToolError(archives.HASH_MISMATCH)
        if stat.S_ISLNK(st.st_mode):
            raise basics.ToolError(archives.SNAPSHOT_LINK)
        if not stat.S_ISREG(st.st_mode) or not _same_bytes(archived, length, digest):
            raise basics.ToolError(archives.HASH_MISMATCH)
        rel = entry.get("relativePath")
        if not _safe_relative(rel, session_id):
            raise basics.ToolError(archives.OUTSIDE_UUID)
        target = _inside_store(store, rel)
        if target is None:
            raise basics.ToolError(archives.OUTSIDE_STORE)
        if target in targets:
            raise basics.ToolError(archives.BAD_FILE)
        targets.add(target)
        exists = os.path.lexists(target)
        if exists:
            if not _same_bytes(target, length, digest) and not (
                    provider == "agy" and _same_database(archived, target)):
                raise basics.ToolError(archives.NEWER_RECORD)
        elif provider == "agy" and (os.path.lexists(target + "-wal") or os.path.lexists(target + "-shm")):
            raise basics.ToolError(archives.WRITER_LEFT_WAL)
        plan.append((archived, target, length, digest, exists))
    return plan


def _publish(archived, target, length, digest):
    """Writes one missing record: a private temporary file, hard-linked to
    the target name so that a file that appeared meanwhile is never
    replaced. Returns (folders created, (device, inode, size) of the
    target)."""
    folder = os.path.dirname(target)
    created = archives._private_dirs(folder)
    try:
        for new in created:
            archives._fsync_dir(os.path.dirname(new))
        tmp = "%s.restore-%s" % (target, os.urandom(8).hex())
        fd = archives._new_file(tmp)
        try:
            src = os.open(archived, os.O_RDONLY | os.O_NOFOLLOW)
            try:
                copied = archives._copy_fd(src, fd)
            finally:
                os.close(src)
            # The archive is read again while copying: what is published is what was hashed.
            if copied != (length, digest):
                raise basics.ToolError(archives.HASH_MISMATCH)
            os.fsync(fd)
            st = os.fstat(fd)
            os.link(tmp, target)
            archives._fsync_dir(folder)
        finally:
            os.close(fd)
            try:
                os.unlink(tmp)
            except FileNotFoundError:
                pass
    except BaseException:
        _remove_empty(created)
        raise
    return created, (st.st_dev, st.st_ino, st.st_size)


def _remove_empty(folders):
    for folder in reversed(folders):
        try:
            os.rmdir(folder)
        except OSError:
            pass


def _undo_restore(published):
    """Takes back records written by a restore that failed later on, when
    they are still exactly what it wrote."""
    for target, created, identity in reversed(published):
        try:
            st = os.lstat(target)
            if (st.st_dev, st.st_ino, st.st_size) == identity:
                os.unlink(target)
        except OSError:
            pass
        _remove_empty(created)


def restore_archive(arguments):
    archive_id = arguments.get("archiveId")
    if not isinstance(archive_id, str) or not archives._ARCHIVE_ID.fullmatch(archive_id):
        raise basics.ToolError(archives.BAD_ARCHIVE_ID)
    dry_run = arguments.get("dryRun", True) is not False
    folder = os.path.join(basics.archive_root(), archive_id)
    manifest = None if os.path.islink(folder) else _read_manifest(folder)
    if manifest is None or manifest.get("schemaVersion") != 1 or isinstance(manifest.get("schemaVersion"), bool) \
            or manifest.get("state") != "READY":
        raise basics.ToolError(archives.NOT_READY)
    session_id = manifest.get("sessionId")
    if not isinstance(session_id, str) or not codex_pages._UUID.fullmatch(session_id):
        raise basics.ToolError(archives.NEED_UUID)
    plan = _restore_plan(folder, manifest)
    restored = 0
    if not dry_run:
        published = []
        try:
            for archived, target, length, digest, exists in plan:
                if exists:
                    continue
                created, identity = _publish(archived, target, length, digest)
                published.append((target, created, identity))
                restored += 1
        except BaseException:
            _undo_restore(published)
            raise
    missing = manifest.get("missingReferences")
    return {"archiveId": archive_id, "verified": True, "dryRun": dry_run, "restored": restored,
            "sessionId": session_id, "workspaceRestored": False,
            "missingReferences": missing if isinstance(missing, list) else archives.MISSING_REFERENCES}, None


def _dedupe_file(folder, entry, store, session_id):
    """Replaces one archived file by a clone of its original cut to the
    archived length, when the clone holds the same bytes: bytes freed, or
    None when the file system cannot clone."""
    name, length, digest = entry.get("file"), entry.get("bytes"), entry.get("sha256")
    rel = entry.get("relativePath")
    if not isinstance(name, str) or not archives._NATIVE_FILE.fullmatch(name) or not isinstance(length, int) \
            or isinstance(length, bool) or not isinstance(digest, str) or not _safe_relative(rel, session_id):
        return 0
    archived = os.path.join(folder, name)
    original = _inside_store(store, rel)
    try:
        st = os.lstat(archived)
        if not stat.S_ISREG(st.st_mode) or st.st_size < archives.DEDUPE_MIN or original is None \
                or os.stat(original).st_size < length:
            return 0
        src_fd = os.open(original, os.O_RDONLY)
    except OSError:
        return 0
    clone = os.path.join(folder, ".clone-" + name)
    try:
        try:
            os.unlink(clone)  # left by an interrupted run
        except FileNotFoundError:
            pass
        dst_fd = archives._new_file(clone)
        try:
            if not archives.clone_file(src_fd, dst_fd):
                return None
            os.ftruncate(dst_fd, length)
            os.fchmod(dst_fd, 0o600)
            if archives._sha256_of(dst_fd) != (length, digest):
                return 0
            os.fsync(dst_fd)
        finally:
            os.close(dst_fd)
        os.replace(clone, archived)
        archives._fsync_dir(folder)
        return st.st_size
    finally:
        os.close(src_fd)
        try:
            os.unlink(clone)
        except FileNotFoundError:
            pass


def dedupe_archives():
    """Lets archived files share disk blocks with their originals again where
    the file system can clone: bytes freed. The first clone that fails ends
    the run (the file system cannot clone, no other file would do better)."""
    freed = 0
    for folder, manifest in _archive_folders(basics.archive_root()):
        store = archives.native_store(manifest.get("provider"))
        session_id = manifest.get("sessionId")
        files = manifest.get("files")
        if store is None or not isinstance(session_id, str) or not isinstance(files, list):
            continue
        for entry in files:
            if isinstance(entry, dict):
                gained = _dedupe_file(folder, entry, store, session_id)
                if gained is None:
                    return freed
                freed += gained
    return freed


def _archive_tab(arguments):
    made, error = archives.make_archive(arguments)
    if error is None:
        try:
            prune_archives(keep=made["archiveId"])
        except Exception:
            pass  # the archive is made; stale ones go at the next run
    return made, error


archive_tab = basics.tool_of(_archive_tab)
