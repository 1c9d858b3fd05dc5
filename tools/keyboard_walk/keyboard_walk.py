#!/usr/bin/env python3
"""Walks the real Orsanel window with the keyboard alone and reads it through AT-SPI.

Keys go through the X server (xdotool, as a keyboard would send them); what the window shows is
read from the accessibility tree, as a screen reader reads it. Nothing is clicked. Each check
prints PASS or FAIL; the exit code is the number of failed checks.
"""
import argparse
import faulthandler
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

import pyatspi

failures = []


def check(ok, what, detail=""):
    print(("PASS  " if ok else "FAIL  ") + what + (f"  ({detail})" if detail else ""), flush=True)
    if not ok:
        failures.append(what)
    return ok


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout=20.0, step=0.1):
    end = time.monotonic() + timeout
    while True:
        try:
            value = predicate()
        except Exception:  # the tree changes under our feet while the window works
            value = None
        if value:
            return value
        if time.monotonic() > end:
            return None
        time.sleep(step)


# --- The accessibility tree ------------------------------------------------------------------

def children(acc):
    try:
        return [acc.getChildAtIndex(i) for i in range(acc.childCount)]
    except Exception:
        return []


VIEW_ROLES = ("table", "tree table", "list", "tree", "list box")


def walk(acc, showing_only=True, depth=0):
    if acc is None or depth > 60:
        return
    try:
        states = acc.getState()
    except Exception:
        return
    if showing_only and depth > 0 and not states.contains(pyatspi.STATE_SHOWING):
        return
    yield acc
    # Not into the cells of tables and lists: hundreds of them, each asked over D-Bus, and a view
    # reports the focus on itself.
    if depth > 0 and role(acc) in VIEW_ROLES:
        return
    for child in children(acc):
        yield from walk(child, showing_only, depth + 1)


def role(acc):
    try:
        return acc.getRoleName()
    except Exception:
        return ""


def name(acc):
    try:
        return acc.name or ""
    except Exception:
        return ""


def text_of(acc):
    try:
        t = acc.queryText()
        return t.getText(0, t.characterCount)
    except Exception:
        return ""


def find_all(root, role_name=None, name_part=None, showing_only=True):
    found = []
    for acc in walk(root, showing_only):
        if role_name and role(acc) != role_name:
            continue
        if name_part is not None and name_part not in name(acc):
            continue
        found.append(acc)
    return found


def find(root, role_name=None, name_part=None):
    items = find_all(root, role_name, name_part)
    return items[0] if items else None


def has_state(acc, state):
    try:
        return acc.getState().contains(state)
    except Exception:
        return False


def has_focus(acc):
    return has_state(acc, pyatspi.STATE_FOCUSED)


def focused(root):
    for acc in walk(root):
        if not has_focus(acc):
            continue
        # Qt marks the current tab of every tab bar as focused: such a tab counts only when its
        # bar has the focus.
        if role(acc) == "page tab":
            try:
                bar = acc.parent
                if not has_focus(bar) and not has_focus(bar.parent):
                    continue
            except Exception:
                continue
        # A tab widget reports the focus of its tab bar: the current tab is what has it.
        for bar in children(acc) if role(acc) == "filler" else []:
            if role(bar) == "page tab list":
                for tab in children(bar):
                    try:
                        if tab.getState().contains(pyatspi.STATE_SELECTED):
                            return tab
                    except Exception:
                        pass
        return acc
    return None


def table_rows(acc):
    try:
        return acc.queryTable().nRows
    except Exception:
        return -1


class App:
    def __init__(self, pid):
        self.pid = pid
        self.root = wait_until(self._find, timeout=60)
        if self.root is None:
            raise RuntimeError("the window never showed in the accessibility tree")

    def _find(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for app in children(desktop):
            try:
                if app.get_process_id() == self.pid:
                    return app
            except Exception:
                pass
        return None

    def windows(self):
        return [w for w in children(self.root) if w.getState().contains(pyatspi.STATE_SHOWING)]

    def main_window(self):
        for w in self.windows():
            if find(w, "check box", "Tableau de bord"):
                return w
        return None

    def dialog(self, title_part):
        for w in self.windows():
            if title_part in name(w) and w is not None and role(w) in ("dialog", "frame", "window", "alert"):
                return w
        return None

    def focused(self):
        # Asked afresh: the library's cache of states misses some of the window's changes.
        try:
            self.root.clear_cache()
        except Exception:
            pass
        # The active window first: a window that has just closed may still carry a stale focus.
        windows = self.windows()
        windows.sort(key=lambda w: not w.getState().contains(pyatspi.STATE_ACTIVE))
        for w in windows:
            f = focused(w)
            if f is not None:
                return f
        return None

    def page(self):
        """The page title the main window shows (its first heading label)."""
        main = self.main_window()
        return main


# --- The keyboard --------------------------------------------------------------------------

class Keyboard:
    def __init__(self, env):
        self.env = env

    def key(self, *keys, pause=0.25):
        for k in keys:
            subprocess.run(["xdotool", "key", "--clearmodifiers", k], env=self.env, check=True)
            time.sleep(pause)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "30", text], env=self.env, check=True)
        time.sleep(0.3)

    def tab_to(self, app, predicate, limit=80, back=False):
        """Tab (or Shift+Tab) until the focused control answers the predicate."""
        for _ in range(limit):
            f = app.focused()
            if f is not None and predicate(f):
                return f
            self.key("shift+Tab" if back else "Tab", pause=0.12)
        return None


def screenshot(env, path):
    subprocess.run(["import", "-window", "root", path], env=env, check=False)


# --- The walk ------------------------------------------------------------------------------

PAGES = ["Tableau de bord", "Recherche", "Veilles", "Prospects", "Exports", "Parametres", "Entreprises"]


def current_page(app):
    main = app.main_window()
    if main is None:
        return None
    for label in PAGES:
        nav = find(main, "check box", label)
        if nav is not None and name(nav) == label and has_state(nav, pyatspi.STATE_CHECKED):
            return label
    return None


def within(acc, predicate, levels=3):
    """The control or one of its few nearest parents answers the predicate (a focused cell
    belongs to its table)."""
    for _ in range(levels + 1):
        if acc is None:
            return False
        if predicate(acc):
            return True
        try:
            acc = acc.parent
        except Exception:
            return False
    return False


def is_button(text):
    return lambda acc: role(acc) == "push button" and name(acc) == text


def named(role_name, text):
    return lambda acc: role(acc) == role_name and text in name(acc)


class Probe:
    """Another process asks the window for its size every 20 ms through AT-SPI: each answer
    comes from the window's own thread, so the slowest answer is the longest stall."""

    CODE = r'''
import os, sys, time
sys.path.insert(0, sys.argv[3])
import pyatspi
from keyboard_walk import App
frame = App(int(sys.argv[1])).root.getChildAtIndex(0)
stop = sys.argv[2]
worst = 0.0; count = 0
while not os.path.exists(stop):
    t = time.monotonic()
    frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    worst = max(worst, time.monotonic() - t); count += 1
    time.sleep(0.02)
print(f"{worst * 1000:.1f} {count}")
'''

    def __init__(self, pid, env, folder):
        self.stop = os.path.join(folder, "probe.stop")
        if os.path.exists(self.stop):
            os.remove(self.stop)
        self.process = subprocess.Popen(["/usr/bin/python3", "-c", self.CODE, str(pid), self.stop,
                                         os.path.dirname(os.path.abspath(__file__))], env=env,
                                        stdout=subprocess.PIPE, text=True)

    def finish(self):
        open(self.stop, "w").close()
        out, _ = self.process.communicate(timeout=30)
        worst, count = out.split()
        return float(worst), int(count)


def database_count(db, sql):
    with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=30) as connection:
        return connection.execute(sql).fetchone()[0]


def writer_holds(db):
    """True while another connection holds the database's write lock."""
    connection = sqlite3.connect(db, timeout=0)
    try:
        connection.execute("BEGIN IMMEDIATE")
        connection.rollback()
        return False
    except sqlite3.OperationalError:
        return True
    finally:
        connection.close()


class Walk:
    def __init__(self, args):
        self.args = args
        self.folder = tempfile.mkdtemp(prefix="orsanel-walk-")
        self.shots = args.screenshots
        os.makedirs(self.shots, exist_ok=True)
        self.env = dict(os.environ)
        self.env.update({
            "DISPLAY": ":%d" % args.display,
            "LOCALAPPDATA": os.path.join(self.folder, "local"),
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "ASAN_OPTIONS": "detect_leaks=0",
        })
        self.env.pop("INSEE_API_KEY", None)
        self.db = os.path.join(self.folder, "local", "Orsanel", "data", "orsanel.db")
        self.keys = Keyboard(self.env)
        self.processes = []

    def start(self, argv, env=None, **kw):
        p = subprocess.Popen(argv, env=env or self.env, **kw)
        self.processes.append(p)
        return p

    def fake_registry(self, count, *extra):
        port = free_port()
        today = time.strftime("%Y-%m-%d")
        week_ago = time.strftime("%Y-%m-%d", time.localtime(time.time() - 6 * 86400))
        registry = self.start([os.path.join(self.args.build, "tools", "fake_registry"), "--port", str(port), "--count",
                               str(count), "--from", week_ago, "--to", today, "--no-quota", *extra],
                              stdout=subprocess.PIPE, text=True)
        # It listens before its establishments are made: it is ready once it says so.
        for line in registry.stdout:
            if line.startswith("Fake registry on"):
                break
        base = f"http://127.0.0.1:{port}"
        return {"ORSANEL_SIRENE_BASE_URL": base + "/api-sirene/3.11",
                "ORSANEL_BODACC_RECORDS_URL": base + "/api/explore/v2.1/catalog/datasets/annonces-commerciales/records"}

    def window(self, extra_env):
        env = dict(self.env)
        env.update(extra_env)
        process = self.start([os.path.join(self.args.build, "orsanel")], env=env,
                             stdout=open(os.path.join(self.folder, "window.log"), "a"), stderr=subprocess.STDOUT)
        app = App(process.pid)
        self.window_pid = process.pid
        wait_until(app.main_window, timeout=60)
        time.sleep(1.0)
        self.focus(process.pid)
        return process, app

    def focus(self, pid):
        # The X input focus on the window: what a window manager does when a program starts.
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=self.env,
                             capture_output=True, text=True).stdout.split()
        if out:
            subprocess.run(["xdotool", "windowfocus", "--sync", out[-1]], env=self.env, check=False)

    def shot(self, name_):
        screenshot(self.env, os.path.join(self.shots, name_ + ".png"))

    def company_dialog(self, app):
        for w in app.windows():
            if w is not app.main_window() and find(w, "page tab", "BODACC"):
                return w
        return None

    # -- phases --

    def first_start(self):
        registry = self.fake_registry(200)
        process, app = self.window(registry)
        main = app.main_window()
        hint = wait_until(lambda: find(main, "label", "cle API"))
        check(hint is not None and "Parametres" in name(hint),
              "first start without a key says where to enter it", name(hint) if hint else "no hint")
        self.shot("first_start")
        button = self.keys.tab_to(app, is_button("Ouvrir Parametres"))
        check(button is not None, "the hint's settings button is reached with Tab")
        self.keys.key("space")
        page = wait_until(lambda: current_page(app) == "Parametres" and current_page(app))
        check(page == "Parametres", "Space on it shows the settings page", str(current_page(app)))
        f = app.focused()
        check(f is not None and "cle" in name(f).lower(), "the API key field has the focus",
              f"{role(f)} {name(f)}" if f else "none")
        self.quit_with_ctrl_q(process, "Ctrl+Q ends the program")

    def quit_with_ctrl_q(self, process, what):
        self.keys.key("ctrl+q")
        try:
            code = process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, what, f"exit code {code}")

    def pages(self, app):
        for i, label in enumerate(PAGES):
            self.keys.key(f"ctrl+{i + 1}")
            shown = wait_until(lambda: current_page(app) == label, timeout=5)
            check(bool(shown), f"Ctrl+{i + 1} shows the page {label}", str(current_page(app)))

    def clear_alerts(self, app):
        """Message boxes that tell what was done (a watch run's count...): read, then closed."""
        for w in app.windows():
            if role(w) == "alert":
                texts = [name(a) for a in find_all(w, "label") if name(a)]
                print(f"      message box \"{name(w)}\": {' / '.join(texts)[:160]}", flush=True)
                self.keys.key("Return")
                wait_until(lambda: not any(role(x) == "alert" for x in app.windows()), timeout=10)
                self.refocus()

    def open_from(self, app, table_name, label, keys=("Down",)):
        """Tab to a table or board, move in it and press Return: the company dialog opens."""
        self.clear_alerts(app)
        table = self.keys.tab_to(app, lambda acc: within(acc, lambda a: table_name in name(a) and role(a) in
                                                          ("table", "tree table", "list")))
        if table is None:  # the focus may sit on a cell or card of that view
            check(False, f"{label}: its view is reached with Tab")
            return None
        self.keys.key(*keys)
        self.keys.key("Return")
        dialog = wait_until(lambda: self.company_dialog(app), timeout=10)
        check(dialog is not None, f"Return opens the company dialog from {label}", name(dialog) if dialog else "")
        return dialog

    def sirene_calls(self):
        """Calls to the Sirene API written to the program's log so far."""
        total = 0
        for folder, _, files in os.walk(os.path.join(self.folder, "local")):
            for f in files:
                if f.startswith("app") and ".log" in f:
                    with open(os.path.join(folder, f), encoding="utf-8", errors="replace") as log:
                        total += sum(1 for line in log if "Appel API Sirene" in line)
        return total

    def close_dialog(self, app):
        self.keys.key("Escape")
        wait_until(lambda: self.company_dialog(app) is None, timeout=10)
        self.refocus()

    def box_saying(self, app, text):
        for w in app.windows():
            if role(w) in ("alert", "dialog") and any(text in name(a) for a in find_all(w, "label")):
                return w
        return None

    def dismiss(self, app, title):
        """A message box that says what was done: Return closes it."""
        box = wait_until(lambda: next((w for w in app.windows() if role(w) == "alert" and title in name(w)), None),
                         timeout=10)
        if box is not None:
            self.keys.key("Return")
            wait_until(lambda: not any(role(w) == "alert" for w in app.windows()), timeout=10)
            self.refocus()
        return box

    def refocus(self):
        # Without a window manager nobody gives the focus back to the window when a dialog
        # closes: this does what the manager would.
        time.sleep(0.3)
        self.focus(self.window_pid)

    def main_walk(self):
        registry = self.fake_registry(300, "--bodacc-latency-ms", "4000")
        env = dict(registry, INSEE_API_KEY="demo")
        process, app = self.window(env)
        self.pages(app)

        # Search: Return in a filter starts the search; Return on "Enregistrer comme veille" does not.
        self.keys.key("ctrl+2")
        date = self.keys.tab_to(app, lambda acc: role(acc) in ("spin button", "text", "date editor") and
                                current_page(app) == "Recherche" and "Debut" in name(acc))
        check(date is not None, "the first date filter is reached with Tab", name(date) if date else "")
        self.keys.key("Return")
        main = app.main_window()
        results = wait_until(lambda: table_rows(find(main, "table", "Resultats de la recherche")) > 0, timeout=60)
        check(bool(results), "Return in a filter starts the search and fills the results",
              str(table_rows(find(main, "table", "Resultats de la recherche"))))
        calls = self.sirene_calls()
        button = self.keys.tab_to(app, is_button("Enregistrer comme veille"))
        self.keys.key("Return")
        editor = wait_until(lambda: app.dialog("veille"), timeout=10)
        check(editor is not None, "Return on \"Enregistrer comme veille\" opens the watch editor", name(editor) if editor else "")
        time.sleep(1.0)
        check(self.sirene_calls() == calls, "and starts no search", f"{self.sirene_calls() - calls} call(s) to Sirene")
        self.keys.type("Veille clavier")
        self.keys.key("Return")
        saved = wait_until(lambda: app.dialog("Veille enregistree"), timeout=10)
        check(saved is not None, "Return in the watch editor saves the watch and says so")
        self.keys.key("Return")
        wait_until(lambda: app.dialog("Veille enregistree") is None, timeout=10)
        self.refocus()
        check(database_count(self.db, "SELECT COUNT(*) FROM watches") == 1, "the watch is stored")

        # The company dialog from the search results: Return inside it adds no prospect.
        self.keys.key("ctrl+2")
        dialog = self.open_from(app, "Resultats de la recherche", "the search results")
        if dialog is not None:
            self.keys.key("Return")
            time.sleep(1.0)
            check(database_count(self.db, "SELECT COUNT(*) FROM prospects") == 0, "Return in the company dialog adds no prospect")
            self.shot("company_dialog")
            self.close_dialog(app)
        dialog = self.open_from(app, "Resultats de la recherche", "the search results (again)", keys=())
        if dialog is not None:
            self.keys.tab_to(app, is_button("Ajouter aux prospects"))
            self.keys.key("space")
            added = wait_until(lambda: database_count(self.db, "SELECT COUNT(*) FROM prospects") == 1, timeout=10)
            check(bool(added), "Space on \"Ajouter aux prospects\" adds the prospect")
            self.dismiss(app, "Prospects")
            self.close_dialog(app)

        # Watches: run the watch, open a result.
        self.keys.key("ctrl+3")
        self.keys.tab_to(app, is_button("Lancer maintenant"))
        self.keys.key("space")
        main = app.main_window()
        rows = wait_until(lambda: table_rows(find(main, "table", "Entreprises detectees par la veille")) > 0, timeout=60)
        check(bool(rows), "Space on \"Lancer maintenant\" runs the watch and lists its results")
        time.sleep(1.0)
        self.clear_alerts(app)
        if self.open_from(app, "Entreprises detectees par la veille", "the watch results") is not None:
            self.close_dialog(app)

        # Prospects: the table, then the board.
        self.keys.key("ctrl+4")
        if self.open_from(app, "Prospects", "the prospects table", keys=("Home",)) is not None:
            self.close_dialog(app)
        self.keys.key("ctrl+Tab")
        if self.open_from(app, "Colonne", "the prospect board", keys=("Home",)) is not None:
            self.close_dialog(app)
        self.keys.key("ctrl+shift+Tab")

        # The save-changes question keeps the typed text.
        self.keys.tab_to(app, lambda acc: role(acc) == "table" and name(acc) == "Prospects")
        self.keys.key("Home")
        # The notes are on the detail's second tab: from a field of the first, Ctrl+Tab shows it.
        self.keys.tab_to(app, lambda acc: role(acc) == "text" and name(acc) == "Raison sociale")
        self.keys.key("ctrl+Tab")
        notes = self.keys.tab_to(app, lambda acc: name(acc) == "Notes")
        check(notes is not None, "the prospect's notes are reached with Tab")
        self.keys.type("Rappeler mardi")
        self.keys.key("ctrl+1")
        question = wait_until(lambda: self.box_saying(app, "Enregistrer les modifications ?"), timeout=5)
        check(question is not None, "leaving with unsaved notes asks \"Enregistrer les modifications ?\"")
        self.shot("save_changes_question")
        self.keys.key("Return")
        wait_until(lambda: self.box_saying(app, "Enregistrer les modifications ?") is None, timeout=5)
        self.refocus()
        notes = find(app.main_window(), None, "Notes")
        kept = wait_until(lambda: "Rappeler mardi" in text_of(find_all(app.main_window(), "text", "Notes")[0]), timeout=5)
        check(current_page(app) == "Prospects" and bool(kept), "Return (Annuler) stays with the typed text",
              f"page {current_page(app)}")

        # Saving while another writer holds the database: the daily task saving 25,000 establishments.
        big = self.fake_registry(25000)
        scheduled_env = dict(self.env, INSEE_API_KEY="demo", **big)
        probe = Probe(process.pid, self.env, self.folder)
        task = self.start([os.path.join(self.args.build, "orsanel"), "--run-scheduled"], env=scheduled_env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        held = wait_until(lambda: writer_holds(self.db) or task.poll() is not None, timeout=120, step=0.02)
        held = held and task.poll() is None
        save = self.keys.tab_to(app, is_button("Enregistrer le prospect"))
        self.keys.key("space", pause=0.05)
        status = wait_until(lambda: find(app.main_window(), "label", "Enregistrement en attente"), timeout=2, step=0.02)
        done = wait_until(lambda: find(app.main_window(), "label", "Modifications enregistrees"), timeout=120)
        code = task.wait(timeout=300)
        worst, count = probe.finish()
        check(held, "the daily task held the database when the prospect was saved")
        check(status is not None, "the status line shows the pending write")
        check(done is not None, "then that it is saved")
        check(database_count(self.db, "SELECT COUNT(*) FROM prospects WHERE notes LIKE '%Rappeler mardi%'") == 1,
              "the typed notes are stored")
        check(code == 0, "the daily task ends with exit code 0", str(code))
        check(worst <= 100.0, "the window answered within 100 ms all along", f"slowest answer {worst:.1f} ms of {count}")

        # The dashboard: each figure read with its caption.
        self.keys.key("ctrl+1")
        time.sleep(1.0)
        main = app.main_window()
        figures = [name(a) for a in find_all(main, "label") if " : " in name(a)]
        captions = ["Decouvertes aujourd'hui", "Importees cette semaine", "Veilles actives", "Nouveautes des veilles",
                    "Prospects", "Relances dues", "Clients", "Conversion en prospects"]
        for caption in captions:
            text = next((f for f in figures if f.startswith(caption + " : ")), None)
            check(text is not None and any(c.isdigit() for c in text), f"the figure \"{caption}\" is read with its value",
                  text or "not found")
        self.shot("dashboard")

        # A clean exit after a dismissed BODACC fetch (the registry takes 4 s to answer).
        self.keys.key("ctrl+2")
        if self.open_from(app, "Resultats de la recherche", "the search results (last)", keys=("End",)) is not None:
            time.sleep(0.5)
            self.close_dialog(app)
            self.quit_with_ctrl_q(process, "Ctrl+Q right after a dismissed fetch ends the program")

    def run(self):
        xvfb = self.start(["Xvfb", ":%d" % self.args.display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.5)
        try:
            if self.args.only in ("", "first"):
                self.first_start()
            if self.args.only in ("", "main"):
                self.main_walk()
        finally:
            for p in reversed(self.processes):
                if p.poll() is None:
                    p.send_signal(signal.SIGTERM)
                    try:
                        p.wait(timeout=10)
                    except subprocess.TimeoutExpired:
                        p.kill()
            if not self.args.keep:
                shutil.rmtree(self.folder, ignore_errors=True)
        print(f"\n{len(failures)} failed check(s)" + ("" if not failures else ": " + "; ".join(failures)))
        return len(failures)


def main():
    faulthandler.enable()
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--display", type=int, default=91)
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--only", default="", choices=["", "first", "main"])
    args = parser.parse_args()
    sys.exit(Walk(args).run())


if __name__ == "__main__":
    main()
