"""What the terminal benchmarks share: start the application with a
temporary home and a WebDriver port, talk to WebKitWebDriver over plain HTTP,
and sum the memory of a process tree."""
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(check, timeout=60.0, what="condition", interval=0.05):
    end = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(interval)


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def tree(root):
    """The pids of root and all its descendants."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(b")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(name))
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def pss_kib(pids, fields=("Pss:",)):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith(fields):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def private_kib(pids):
    """Memory no other process shares (USS): unlike PSS it does not move with
    how many other processes on the machine map the same libraries."""
    return pss_kib(pids, ("Private_Clean:", "Private_Dirty:"))


def webkit_pids(root):
    """The root process and its WebKit children (web and network processes);
    the shells of terminal tabs are left out."""
    return [pid for pid in tree(root) if pid == root or comm(pid).startswith("WebKit")]


def webkit_pss(root):
    """PSS in KiB of the root process and of its WebKit children, by process."""
    return {f"{comm(pid)}:{pid}": pss_kib([pid]) for pid in webkit_pids(root)}


def webkit_private(root):
    """Private memory (USS) in KiB of the root process and of its WebKit children."""
    return private_kib(webkit_pids(root))


class Driver:
    def __init__(self, port, proc):
        self.port = port
        self.proc = proc
        self.session = None

    @classmethod
    def attach(cls, inspector_port):
        port = free_port()
        proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}", f"--target=127.0.0.1:{inspector_port}"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        d = cls(port, proc)
        wait_for(lambda: port_open(port), what="WebKitWebDriver")
        d.session = d.req("POST", "/session", {"capabilities": {}})["sessionId"]
        d.req("POST", f"/session/{d.session}/timeouts", {"script": 120000})
        return d

    def req(self, method, url, body=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=900)
        data = None if body is None else json.dumps(body)
        conn.request(method, url, body=data, headers={"content-type": "application/json"} if data else {})
        res = conn.getresponse()
        text = res.read().decode()
        value = json.loads(text)["value"] if text else None
        if res.status >= 400:
            raise RuntimeError(f"{method} {url}: {value}")
        return value

    def navigate(self, url):
        return self.req("POST", f"/session/{self.session}/url", {"url": url})

    def exec(self, script, *args):
        return self.req("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": list(args)})

    def exec_async(self, script, *args):
        return self.req("POST", f"/session/{self.session}/execute/async", {"script": script, "args": list(args)})

    def close(self):
        try:
            if self.session:
                self.req("DELETE", f"/session/{self.session}")
        except Exception:
            pass
        self.proc.kill()


class App:
    """The application under a temporary home, with an inspector port for WebDriver."""

    def __init__(self, binary, extra_env=None):
        self.home = tempfile.mkdtemp(prefix="zk.", dir="/tmp")
        self.inspector = free_port()
        env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=f"{self.home}/.local/share",
                   XDG_CACHE_HOME=f"{self.home}/.cache", XDG_CONFIG_HOME=f"{self.home}/.config", TMPDIR=self.home,
                   WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{self.inspector}", SHELL="/bin/bash")
        env.update(extra_env or {})
        self.log = open(os.path.join(self.home, "app.log"), "wb")
        self.proc = subprocess.Popen([binary], env=env, stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        wait_for(lambda: port_open(self.inspector), what="the inspector port")
        self.driver = Driver.attach(self.inspector)
        wait_for(lambda: self.driver.exec("return document.readyState") == "complete", what="the first page")

    def open_panels(self, count, prefix="t"):
        self.driver.navigate(f"zk://localhost/terminal-test?panels={count}&id={prefix}")
        ids = [prefix] if count == 1 else [f"{prefix}{i + 1}" for i in range(count)]
        script = ("return arguments[0].every(id => { const el = document.querySelector("
                  "`[data-testid=terminal-panel][data-panel-id=\"${id}\"]`); return el && el.dataset.ready === '1'; })")
        wait_for(lambda: self.driver.exec(script, ids), timeout=120, what=f"{count} ready panels")
        return ids

    def close(self):
        self.driver.close()
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
            self.proc.wait(timeout=10)
        except Exception:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.log.close()
        shutil.rmtree(self.home, ignore_errors=True)
