#!/usr/bin/env python3
"""Opens the settings window with Ctrl+, and reads it through the accessibility tree.

Checks the "AI Services" tab, the five key fields (hidden text, named by their card), their check
marks and their links; sets one key through the field's text as an assistive tool does and types
another on the keyboard, and sees each card's check mark appear and no other. The AI image sheet,
opened from the Insert menu before the settings, asks for a Gemini key, and says the key is there
as soon as it is set in the settings. Photographs the window. Then neither a file of the
program's private folders nor its log holds a key.

Run beside the program by showcase_check.sh. Usage: settings_atspi.py OUTDIR SUFFIX SCALE
"""
import os
import subprocess
import sys

import pyatspi
from atspi_support import application, describe, fail, find, note, open_notes, press, screenshot, showing, wait_for

outdir, suffix = sys.argv[1:3]
open_notes(f"{outdir}/accessibility-{suffix}.txt")

TITLES = ("Google Gemini", "Replicate (Flux)", "DeepInfra (Flux)", "SiliconFlow (China)", "SiliconFlow (International)")
LINKS = ("Get a free key at aistudio.google.com/apikey", "Get a token at replicate.com/account/api-tokens",
         "Get a key at deepinfra.com/dash/api_keys", "Get a key at cloud.siliconflow.cn/account/ak",
         "Get a key at cloud.siliconflow.com/account/ak")
KEYS = (" gem-key-7Q ", "rep-key-3Z")


def window_id(title):
    return wait_for(f"the window '{title}'", lambda: subprocess.run(
        ["xdotool", "search", "--name", title], capture_output=True, text=True).stdout.split())[-1]


wait_for("the program on the accessibility bus", application)
find("Tovalen", (pyatspi.ROLE_MENU, pyatspi.ROLE_MENU_ITEM))
# The AI image sheet, opened before the key is set: its hosted backend asks for the key.
press(find("AI Generated Image...", (pyatspi.ROLE_MENU_ITEM,), visible=False))
note("sheet " + describe(find("API key required", (pyatspi.ROLE_LABEL,))))
# The shortcut, typed into the editor window.
subprocess.run(["xdotool", "windowfocus", "--sync", window_id("^Tovalen Video$")], check=True)
subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+comma"], check=True)
window = find("Settings", (pyatspi.ROLE_FRAME,))
note("window " + describe(window))
note("tab " + describe(find("AI Services", (pyatspi.ROLE_PAGE_TAB,), root=window)))

fields = []
for title, link in zip(TITLES, LINKS):
    card = find(title, (pyatspi.ROLE_PANEL, pyatspi.ROLE_GROUPING), root=window, visible=False)
    note("card " + describe(card))
    field = find(title + " API Key", (pyatspi.ROLE_PASSWORD_TEXT,), root=card, visible=False)
    if not field.getState().contains(pyatspi.STATE_EDITABLE):
        fail(f"{describe(field)} is not editable")
    note("field " + describe(field))
    fields.append(field)
    mark = find(title + " key set", (pyatspi.ROLE_IMAGE,), root=card, visible=False)
    if showing(mark):
        fail(f"{title}: the check mark shows without a key")
    anchor = find(link, (pyatspi.ROLE_LINK,), root=card, visible=False)
    action = anchor.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if [n.lower() for n in names] != ["press"]:
        fail(f"{describe(anchor)} should have the one action Press: {names}")
    note("link " + describe(anchor) + f" actions={names}")
screenshot(f"{outdir}/settings-empty-{suffix}.png", window_id("^Settings$"))

# A key set through the field's text, as an assistive tool sets it.
fields[0].queryEditableText().setTextContents(KEYS[0])
note("mark " + describe(find("Google Gemini key set", (pyatspi.ROLE_IMAGE,), root=window)))
# The image sheet, open all along, follows the key at once.
main_window = find("Tovalen Video", (pyatspi.ROLE_FRAME,), visible=False)
note("sheet " + describe(find("Gemini API ready", (pyatspi.ROLE_LABEL,), root=main_window, visible=False)))
# A key typed on the keyboard, one keystroke after another.
fields[1].queryComponent().grabFocus()
wait_for("the Replicate field to take the focus", lambda: fields[1].getState().contains(pyatspi.STATE_FOCUSED))
subprocess.run(["xdotool", "type", "--delay", "20", KEYS[1]], check=True)
note("mark " + describe(find("Replicate (Flux) key set", (pyatspi.ROLE_IMAGE,), root=window)))
text = fields[1].queryText()
if "rep-key" in text.getText(0, text.characterCount):
    fail("the Replicate field shows its key in clear")
for title in TITLES[2:]:
    if showing(find(title + " key set", None, root=window, visible=False)):
        fail(f"{title}: a check mark shows although its key is empty")
screenshot(f"{outdir}/settings-keys-{suffix}.png", window_id("^Settings$"))

# No key in a file of the program's folders or in its log.
places = [os.environ[v] for v in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME")]
places.append(f"{outdir}/showcase-{suffix}.log")
for place in places:
    for folder, _, files in os.walk(place) if os.path.isdir(place) else [(os.path.dirname(place), [], [os.path.basename(place)])]:
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                data = f.read()
            for key in KEYS:
                if key.strip().encode() in data:
                    fail(f"the key {key.strip()} was written to {path}")
note("PASS")
