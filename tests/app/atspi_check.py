#!/usr/bin/python3
"""What a screen reader finds of the main window, read through the accessibility bus.

Starts the program on a small NDJSON file, then through AT-SPI alone: reads the preview
table (rows, columns, header names, cells) and the labels of the drop-downs, fills in the
output file, presses Start and reads "Completed." from the status label (and hears it
announced), presses the row-limit link and answers its dialog (hearing the new row count),
moves the focus to a cell, toggles column entries of the column list and converts again
with the columns so chosen, reads the output in the viewer's table and closes it, opens
the Presets menu (the call returns at once), chooses its entries, and closes the window.

Needs python3-pyatspi, at-spi2-core, dbus and an X server. Run it headless with
    dbus-run-session -- xvfb-run -a /usr/bin/python3 tests/app/atspi_check.py build/dunmarrow
(ctest runs it so, under the label `atspi`). Exit status 0 when every check holds, 1 when
one fails (it prints what was seen), 77 when python3-pyatspi is missing.
"""

import os
import subprocess
import sys
import tempfile
import time

try:
    import pyatspi
    from gi.repository import GLib
except ImportError:
    print("skipped: python3-pyatspi is not installed")
    sys.exit(77)  # ctest counts this exit status as a skip

TIMEOUT = 20.0


class CheckFailed(Exception):
    pass


def wait_for(what, probe, timeout=TIMEOUT):
    """Polls `probe` until it returns something true; fails with `what` after `timeout`."""
    deadline = time.monotonic() + timeout
    last = None
    context = GLib.MainContext.default()
    while time.monotonic() < deadline:
        while context.pending():  # delivers the bus events to the listeners
            context.iteration(False)
        try:
            last = probe()
        except Exception as error:  # the tree may change under us while the window works
            last = error
        if last and not isinstance(last, Exception):
            return last
        time.sleep(0.1)
    raise CheckFailed("timed out waiting for %s (last seen: %r)" % (what, last))


def check(condition, message):
    if not condition:
        raise CheckFailed(message)
    print("ok:", message)


def children(node):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield child


def find(node, predicate, depth=0):
    """The first node below `node` (depth first) that satisfies `predicate`."""
    if depth > 25:
        return None
    for child in children(node):
        if predicate(child):
            return child
        found = find(child, predicate, depth + 1)
        if found is not None:
            return found
    return None


def by_role_name(role, name):
    return lambda n: n.getRole() == role and n.name == name


def by_role_description(role, description):
    return lambda n: n.getRole() == role and n.description == description


def do_action(node, name):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    check(name in names, "%s %r offers %s (has %s)" % (node.getRoleName(), node.name, name, names))
    action.doAction(names.index(name))


def labels_of(node):
    """The names of the labels `node` is labelled by (its labelled-by relation)."""
    return [target.name for relation in node.getRelationSet()
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
            for target in (relation.getTarget(i) for i in range(relation.getNTargets()))]


def text_of(node):
    return node.queryText().getText(0, -1)


def find_app(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in children(desktop):
        try:
            if app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def describe(app):
    """Prints the windows and labels a reader sees, to tell why a check failed."""
    def walk(node, depth):
        if depth > 25:
            return
        for child in children(node):
            role = child.getRole()
            if role in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME, pyatspi.ROLE_LABEL, pyatspi.ROLE_LINK):
                print("  seen: %s %r (%r)" % (child.getRoleName(), child.name, child.description))
            walk(child, depth + 1)
    try:
        if app is not None:
            walk(app, 0)
    except Exception as error:
        print("  (the window could not be read: %s)" % error)


def run_checks(app):
    window = wait_for("the main window", lambda: find(app, lambda n: n.getRole() == pyatspi.ROLE_DIALOG
                                                      and n.name.startswith("Dunmarrow")))

    # The preview: a table of 3 rows and the columns #, id, name, tag_kind.
    table = wait_for("the preview table", lambda: find(window, by_role_name(pyatspi.ROLE_TABLE, "Source Preview")))
    grid = table.queryTable()
    wait_for("the preview rows", lambda: grid.nRows == 3)
    check(grid.nRows == 3 and grid.nColumns == 4, "preview has %d rows, %d columns" % (grid.nRows, grid.nColumns))
    headers = [grid.getColumnHeader(c).name for c in range(grid.nColumns)]
    check(headers == ["#", "id", "name", "tag_kind"], "column headers %s" % headers)
    row = [grid.getAccessibleAt(1, c).name for c in range(grid.nColumns)]
    check(row == ["2", "2", "Bø", "y"], "row 2 reads %s" % row)
    check(grid.getAccessibleAt(2, 3).getRole() == pyatspi.ROLE_TABLE_CELL, "a cell has the cell role")

    rows_label = find(window, by_role_description(pyatspi.ROLE_LABEL, "Rows"))
    check(rows_label is not None and rows_label.name == "3" and text_of(rows_label) == "3",
          "the row count reads %r" % (rows_label and rows_label.name))

    # How the source is read: a drop-down labelled "Source format:" offering Auto (shown),
    # NDJSON and JSON, and the record path, an editable text. A combo box reads as its
    # current text; its label comes through the labelled-by relation.
    def items(node):
        return [item.name for item in children(node.getChildAtIndex(0))] if node.childCount else []

    source_format = find(window, lambda n: n.getRole() == pyatspi.ROLE_COMBO_BOX and items(n) == ["Auto", "NDJSON", "JSON"])
    check(source_format is not None and source_format.name == "Auto", "a source format drop-down showing Auto")
    labels = labels_of(source_format)
    check(labels == ["Source format:"], "the source format drop-down is labelled %s" % labels)
    record_path = find(window, by_role_name(pyatspi.ROLE_TEXT, "Record path"))
    check(record_path is not None and record_path.getState().contains(pyatspi.STATE_EDITABLE),
          "an editable text named \"Record path\"")
    # The "Arrays:" drop-down (on Linux a list box reads as its current entry, its label
    # coming through the label's relation) and the array to unwind beside it, which is
    # off while arrays are written as text.
    arrays = find(window, by_role_name(pyatspi.ROLE_COMBO_BOX, "As JSON text"))
    check(arrays is not None and arrays.getState().contains(pyatspi.STATE_ENABLED),
          "the Arrays drop-down reads its choice")
    unwind = find(window, by_role_name(pyatspi.ROLE_COMBO_BOX, "Array to unwind"))
    check(unwind is not None and not unwind.getState().contains(pyatspi.STATE_ENABLED),
          "the array to unwind is found by its name and is off while arrays are text")
    # Once it shows an array its name is that array's: its label tells what it is for.
    labels = labels_of(unwind)
    check(labels == ["Array:"], "the array to unwind is labelled %s" % labels)

    # A run: the output file typed in, Start pressed, the status read and heard: the
    # label announces its new name and text.
    status = find(window, by_role_description(pyatspi.ROLE_LABEL, "Status"))
    heard = []

    def listen(event):
        if event.source == status:
            heard.append((event.type, event.any_data if "text-changed" in event.type else event.source.name))
        elif event.source == rows_label and "text-changed:insert" in event.type:
            heard_rows.append(event.any_data)
        elif event.type.startswith("object:state-changed:focused") and event.detail1 == 1:
            heard_focus.append((event.source.getRoleName(), event.source.name))

    heard_rows = []
    heard_focus = []

    pyatspi.Registry.registerEventListener(listen, "object:property-change:accessible-name",
                                           "object:text-changed", "object:state-changed:focused")
    output = find(window, by_role_name(pyatspi.ROLE_TEXT, "Output File"))
    output.queryEditableText().setTextContents(os.environ["ATSPI_CHECK_OUTPUT"])
    do_action(find(window, by_role_name(pyatspi.ROLE_PUSH_BUTTON, "Start")), "Press")
    wait_for("the status \"Completed.\"", lambda: status.name == "Completed.")
    check(text_of(status) == "Completed.", "status reads %r (name %r)" % (text_of(status), status.name))
    wait_for("the announcement of \"Completed.\"",
             lambda: ("object:text-changed:insert", "Completed.") in heard
             and any(kind.startswith("object:property-change:accessible-name") for kind, _ in heard))
    check(True, "status change heard on the bus: %s" % heard)
    percent = find(window, by_role_description(pyatspi.ROLE_LABEL, "Percent Done"))
    processed = find(window, by_role_description(pyatspi.ROLE_LABEL, "Processed"))
    elapsed = find(window, by_role_description(pyatspi.ROLE_LABEL, "Elapsed"))
    check(percent.name == "100 %" and processed.name == "3" and elapsed.name.startswith("0:00:"),
          "run panel reads %r, %r processed, elapsed %r" % (percent.name, processed.name, elapsed.name))
    with open(os.environ["ATSPI_CHECK_OUTPUT"], encoding="utf-8") as f:
        lines = [line.strip().replace('"', "") for line in f]
    check(lines == ["1,Ann,x", "2,B\u00f8,y", "3,Cy,z"], "the output file holds %r" % lines)

    # The row-limit link: Press opens the input box as a click does.
    link = find(window, by_role_name(pyatspi.ROLE_LINK, "Max. View Rows"))
    check(link is not None and text_of(link) == "1000", "the row-limit link shows %r" % (link and text_of(link)))
    do_action(link, "Press")
    box = wait_for("the row-limit input box",
                   lambda: find(app, lambda n: n.getRole() == pyatspi.ROLE_DIALOG and n.name == "Max. View Rows"))
    edit = find(box, lambda n: n.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_SPIN_BUTTON)
                and "EditableText" in n.get_interfaces())
    edit.queryEditableText().setTextContents("2")
    do_action(find(box, by_role_name(pyatspi.ROLE_PUSH_BUTTON, "OK")), "Press")
    wait_for("the new row limit", lambda: text_of(link) == "2" and link.name == "Max. View Rows")
    # Two rows and a last row "..." saying that more follow.
    wait_for("the preview cut to 2 rows", lambda: rows_label.name == "2+")
    last = [grid.getAccessibleAt(r, 0).name for r in range(grid.nRows)]
    check(last == ["1", "2", "..."], "row limit now %r, first column reads %s" % (text_of(link), last))
    # The row count the window sets on its label is announced as well.
    wait_for("the announcement of the row count \"2+\"", lambda: "2+" in heard_rows)
    check(True, "row count change heard on the bus: %s" % heard_rows)
    # Moving to a cell of the preview: the reader is told which cell has the focus, last
    # after the table itself.
    do_action(grid.getAccessibleAt(1, 2), "SetFocus")
    wait_for("the focus on the cell \"B\u00f8\"", lambda: heard_focus and heard_focus[-1] == ("table cell", "B\u00f8"))
    check(True, "focus heard on the bus: %s" % heard_focus)
    pyatspi.Registry.deregisterEventListener(listen, "object:property-change:accessible-name",
                                             "object:text-changed", "object:state-changed:focused")

    # A column entry: Toggle flips its check mark as a click does.
    columns = find(window, by_role_name(pyatspi.ROLE_LIST, "Columns"))
    entry = find(columns, by_role_name(pyatspi.ROLE_LIST_ITEM, "name"))
    was_checked = entry.getState().contains(pyatspi.STATE_CHECKED)
    do_action(entry, "Toggle")
    wait_for("the entry's check mark to flip",
             lambda: entry.getState().contains(pyatspi.STATE_CHECKED) != was_checked)
    do_action(entry, "Toggle")
    wait_for("the check mark back", lambda: entry.getState().contains(pyatspi.STATE_CHECKED) == was_checked)
    check(True, "column entry %r toggled and back (checked: %s)" % (entry.name, was_checked))

    # The toggled marks are the ones a run uses: custom columns "id" and "tag_kind" only.
    do_action(find(window, by_role_name(pyatspi.ROLE_PAGE_TAB, "Select Custom Columns")), "Press")
    for name in ("id", "name", "tag_kind"):
        item = find(columns, by_role_name(pyatspi.ROLE_LIST_ITEM, name))
        if item.getState().contains(pyatspi.STATE_CHECKED) != (name != "name"):
            do_action(item, "Toggle")
    os.remove(os.environ["ATSPI_CHECK_OUTPUT"])
    do_action(find(window, by_role_name(pyatspi.ROLE_PUSH_BUTTON, "Start")), "Press")
    wait_for("the second run's output", lambda: os.path.exists(os.environ["ATSPI_CHECK_OUTPUT"])
             and status.name == "Completed.")
    with open(os.environ["ATSPI_CHECK_OUTPUT"], encoding="utf-8") as f:
        lines = [line.strip().replace('"', "") for line in f]
    check(lines == ["1,x", "2,y", "3,z"], "the run with the toggled columns wrote %r" % lines)

    # The viewer's table, opened on that output.
    do_action(find(window, by_role_name(pyatspi.ROLE_PUSH_BUTTON, "View Output File...")), "Press")
    viewer = wait_for("the viewer", lambda: find(app, lambda n: n.getRole() == pyatspi.ROLE_DIALOG
                                                 and n.name.endswith("out.csv - Output File")))
    contents = wait_for("the viewer's table", lambda: find(viewer, by_role_name(pyatspi.ROLE_TABLE, "File contents")))
    grid = contents.queryTable()
    wait_for("the viewer's rows", lambda: grid.nRows > 0)
    headers = [grid.getColumnHeader(c).name for c in range(grid.nColumns)]
    cells = [[grid.getAccessibleAt(r, c).name for c in range(grid.nColumns)] for r in range(grid.nRows)]
    check(headers == ["#", "Column 1", "Column 2"] and cells[:2] == [["1", "1", "x"], ["2", "2", "y"]],
          "the viewer's table reads %s %s" % (headers, cells))
    do_action(find(viewer, by_role_name(pyatspi.ROLE_PUSH_BUTTON, "Close")), "Press")
    wait_for("the viewer to close", lambda: not viewer.getState().contains(pyatspi.STATE_SHOWING))

    # The Presets menu: ShowMenu answers at once (before, the call waited inside the menu
    # until the reader's timeout), the menu then opens, and its entries set the options;
    # the Unix one turns the formula guard off again.
    shown_menus = []

    def listen_menus(event):
        if event.detail1 == 1 and event.source.getRole() == pyatspi.ROLE_POPUP_MENU:
            shown_menus.append(event.source)

    pyatspi.Registry.registerEventListener(listen_menus, "object:state-changed:showing")
    presets = find(window, lambda n: n.name == "Output Presets" and "button" in n.getRoleName())
    guard = find(window, by_role_name(pyatspi.ROLE_CHECK_BOX, "Protect against spreadsheet formulas"))
    started = time.monotonic()
    do_action(presets, "ShowMenu")
    took = time.monotonic() - started
    check(took < 2.0, "ShowMenu on Output Presets returned after %.2f s" % took)
    menu = wait_for("the presets menu to open", lambda: shown_menus and shown_menus[-1])
    entries = {item.name.split(" (")[0]: item for item in children(menu)}
    check(sorted(entries) == ["For Spreadsheets", "For Unix Tools"], "the presets menu offers %s" % sorted(entries))
    do_action(entries["For Spreadsheets"], "Press")
    wait_for("the formula guard on", lambda: guard.getState().contains(pyatspi.STATE_CHECKED))
    do_action(entries["For Unix Tools"], "Press")
    wait_for("the formula guard off", lambda: not guard.getState().contains(pyatspi.STATE_CHECKED))
    check(True, "For Spreadsheets, then For Unix Tools, leaves the formula guard off")
    pyatspi.Registry.deregisterEventListener(listen_menus, "object:state-changed:showing")

    # An .xlsx output greys out the controls that only shape CSV text, and a screen reader
    # hears why (the description); a CSV name brings them back with their values.
    quoted = find(window, by_role_name(pyatspi.ROLE_CHECK_BOX, "Out Quoted Columns"))
    output.queryEditableText().setTextContents(os.environ["ATSPI_CHECK_OUTPUT"][:-4] + ".xlsx")
    wait_for("the CSV-only controls off", lambda: not guard.getState().contains(pyatspi.STATE_ENABLED)
             and not quoted.getState().contains(pyatspi.STATE_ENABLED))
    check("workbook" in guard.description and "workbook" in quoted.description,
          "the greyed controls say why: %r, %r" % (guard.description, quoted.description))
    output.queryEditableText().setTextContents(os.environ["ATSPI_CHECK_OUTPUT"])
    wait_for("the CSV-only controls on again", lambda: guard.getState().contains(pyatspi.STATE_ENABLED)
             and quoted.getState().contains(pyatspi.STATE_ENABLED))
    check("workbook" not in guard.description, "the guard's own description is back: %r" % guard.description)

    # And the window still closes.
    do_action(find(window, by_role_name(pyatspi.ROLE_PUSH_BUTTON, "Close")), "Press")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: atspi_check.py PATH_TO_DUNMARROW")
    with tempfile.TemporaryDirectory(prefix="dunmarrow-atspi-") as folder:
        source = os.path.join(folder, "source.ndjson")
        with open(source, "w", encoding="utf-8") as f:
            f.write('{"id":1,"name":"Ann","tag":{"kind":"x"}}\n'
                    '{"id":2,"name":"B\u00f8","tag":{"kind":"y"}}\n'
                    '{"id":3,"name":"Cy","tag":{"kind":"z"}}\n')
        runtime = os.path.join(folder, "runtime")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
                   TMPDIR=folder, HOME=folder, XDG_CONFIG_HOME=folder,
                   ATSPI_CHECK_OUTPUT=os.path.join(folder, "out.csv"))
        os.environ["ATSPI_CHECK_OUTPUT"] = env["ATSPI_CHECK_OUTPUT"]
        program = subprocess.Popen([os.path.abspath(sys.argv[1]), "-config", os.path.join(folder, "dunmarrow.ini"), source],
                                   env=env, cwd=folder)
        try:
            app = wait_for("the program on the accessibility bus", lambda: find_app(program.pid))
            run_checks(app)
            wait_for("the program to end after Close", lambda: program.poll() is not None)
            check(program.returncode == 0, "the window closed and the program ended (status %d)" % program.returncode)
        except CheckFailed as failure:
            print("FAILED:", failure)
            describe(find_app(program.pid))
            return 1
        finally:
            program.terminate()
            try:
                program.wait(timeout=5)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
    print("all accessibility checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
