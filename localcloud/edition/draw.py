#!/usr/bin/env python3
"""Draws every picture of the demo edition with ImageMagick.

Each picture is a small, flat drawing (shapes, stripes and a word or a
number) so that the edition carries nothing copied from elsewhere. The same
inputs always give the same bytes: metadata chunks and timestamps are left
out, so the packed zips and their digests are stable from build to build.

usage: draw.py CONTENT_DIR IMAGE_HOST_DIR [--assets ASSETS_DIR]
"""
import json
import math
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
# Stable output: no time chunks, no text chunks, no embedded profiles.
PNG_FLAGS = ["-strip", "-define", "png:exclude-chunks=date,time,tEXt,zTXt,iTXt"]
JPG_FLAGS = ["-strip", "-quality", "72", "-sampling-factor", "2x2"]

PALETTE = {
    "red": "#e53935", "blue": "#1e66d0", "green": "#2e9d3a", "yellow": "#f2c511", "orange": "#ff8442",
    "navy": "#123a7a", "teal": "#1a9c94", "purple": "#7b3fc4", "grey": "#8a8f96", "dark": "#26313d",
    "white": "#ffffff", "black": "#000000", "gold": "#e0b000", "pink": "#e0489a", "brown": "#7a4a26",
    "sky": "#5fb6f0", "lime": "#7cc242",
}


def col(name):
    return PALETTE.get(name, name)


def darker(hexcol):
    v = hexcol.lstrip("#")
    r, g, b = (int(v[i:i + 2], 16) for i in (0, 2, 4))
    return "#%02x%02x%02x" % (r * 6 // 10, g * 6 // 10, b * 6 // 10)


def text_args(label, size, fill="white"):
    if not label:
        return []
    return ["-font", FONT, "-pointsize", str(size), "-fill", fill, "-gravity", "center",
            "-annotate", "+0+0", label]


def finish(path):
    return (JPG_FLAGS if path.endswith(".jpg") else PNG_FLAGS) + [path]


def cmd_button(path, w, h, colour, label, pressed=False):
    fill = darker(col(colour)) if pressed else col(colour)
    r = min(w, h) // 2 - 2
    return (["-size", f"{w}x{h}", "xc:none", "-fill", fill, "-stroke", "white", "-strokewidth", "3",
             "-draw", f"circle {w // 2},{h // 2} {w // 2},{h // 2 - r}", "-stroke", "none"]
            + text_args(label, max(8, int(min(w, h) * (0.42 if len(label) <= 2 else 0.22)))) + finish(path))


def cmd_flag(path, w, h, stripes, vertical=False):
    args = ["-size", f"{w}x{h}", "xc:" + col(stripes[0])]
    n = len(stripes)
    for i, s in enumerate(stripes[1:], start=1):
        if vertical:
            args += ["-fill", col(s), "-draw", f"rectangle {i * w // n},0 {w},{h}"]
        else:
            args += ["-fill", col(s), "-draw", f"rectangle 0,{i * h // n} {w},{h}"]
    return args + finish(path)


def cmd_panel(path, w, h, c1, c2, label="", size=None):
    return (["-size", f"{w}x{h}", f"gradient:{col(c1)}-{col(c2)}"]
            + text_args(label, size or max(10, h // 6)) + finish(path))


def cmd_shape(path, w, h, colour, shape):
    cx, cy, r = w // 2, h // 2, min(w, h) * 3 // 8
    draws = {
        "circle": f"circle {cx},{cy} {cx},{cy - r}",
        "square": f"rectangle {cx - r},{cy - r} {cx + r},{cy + r}",
        "triangle": f"polygon {cx},{cy - r} {cx + r},{cy + r} {cx - r},{cy + r}",
        "star": "polygon " + " ".join(
            f"{cx + int((r if i % 2 == 0 else r * 0.45) * math.sin(i * 3.14159265 / 5))},"
            f"{cy - int((r if i % 2 == 0 else r * 0.45) * math.cos(i * 3.14159265 / 5))}"
            for i in range(10)),
    }
    return ["-size", f"{w}x{h}", "xc:#f4f4f4", "-fill", col(colour), "-draw", draws[shape]] + finish(path)


def cmd_mask(path, w, h):
    return ["-size", f"{w}x{h}", "xc:black", "-fill", "white",
            "-draw", f"circle {w // 2},{h // 2} {w // 2},2"] + finish(path)


def cmd_roundmask(path, w, h, radius):
    return ["-size", f"{w}x{h}", "xc:black", "-fill", "white",
            "-draw", f"roundrectangle 0,0 {w - 1},{h - 1} {radius},{radius}"] + finish(path)


def cmd_ring(path, w, h, colour):
    return ["-size", f"{w}x{h}", "xc:none", "-fill", "none", "-stroke", col(colour), "-strokewidth", str(max(2, w // 10)),
            "-draw", f"circle {w // 2},{h // 2} {w // 2},{w // 10}"] + finish(path)


def build_list(content, host, assets):
    """Returns (path, convert arguments) for every picture, from the content's catalogue."""
    with open(os.path.join(HERE, "kex", "catalog.json"), encoding="utf-8") as f:
        catalog = json.load(f)
    jobs = []

    def add(rel, args_fn, *a, root=content, **k):
        jobs.append((os.path.join(root, rel), lambda p, a=a, k=k: args_fn(p, *a, **k)))

    def pair(folder, name, colour, label, size=84, root=content):
        add(f"{folder}{name}_button.png", cmd_button, size, size, colour, label, root=root)
        add(f"{folder}{name}_press.png", cmd_button, size, size, colour, label, True, root=root)

    # Shared app pictures.
    for n in range(1, 10):
        add(f"images/avatars/{n}.png", cmd_button, 96, 96, ["red", "blue", "green", "orange", "purple", "teal", "pink", "brown", "navy"][n - 1], str(n))
    flags = {"br": (["green", "yellow", "blue"], False), "uk": (["navy", "white", "red"], False), "gb": (["navy", "white", "red"], False),
             "ar": (["sky", "white", "sky"], False), "es": (["red", "yellow", "red"], False), "fr": (["blue", "white", "red"], True),
             "pt": (["green", "red", "red"], True), "us": (["navy", "white", "red", "white", "red"], False),
             "de": (["black", "red", "gold"], False), "nl": (["red", "white", "blue"], False), "eu": (["navy", "navy"], False),
             "globe": (["sky", "green", "sky"], False)}
    for code, (stripes, vertical) in flags.items():
        add(f"images/flags/{code}.png", cmd_flag, 64, 44, stripes, vertical)
    buttons = {"left": ("blue", "<"), "bad": ("red", "X"), "repeat": ("teal", "R"), "key": ("gold", "K"), "games": ("orange", "G"),
               "valid": ("green", "OK"), "test": ("purple", "?"), "logout": ("grey", "Out"), "home": ("blue", "H"),
               "info": ("teal", "i"), "facebook": ("navy", "f"), "app": ("orange", "A"), "config": ("grey", "Set"),
               "facebookshare": ("navy", "Sh"), "platform": ("purple", "T"), "pig": ("pink", "P"), "world": ("sky", "W"),
               "lobby_friends": ("green", "1:1"), "lobby_groups": ("orange", "Team"), "sound": ("teal", "S"),
               "notification": ("gold", "N"), "note": ("gold", "N"), "play": ("green", ">")}
    for name, (c, label) in buttons.items():
        pair("images/buttons/", name, c, label)
    for name, c, label in (("circle", "white", ""), ("circle_blue", "blue", ""), ("circle_dark", "dark", ""),
                           ("blue_circle", "blue", ""), ("green_circle", "green", ""), ("red_circle", "red", ""),
                           ("versus_button", "red", "VS"), ("button_facebook", "navy", "f")):
        add(f"images/buttons/{name}.png", cmd_button, 64, 64, c, label)
    for name, label in (("update_button", "Up"), ("update_android_button", "Up"), ("update_ios_button", "Up"), ("zovra_dark_button", "Z")):
        add(f"images/buttons/update/{name}.png", cmd_button, 96, 96, "dark", label)
    for row in catalog["menu"]:
        add(f"images/buttons/menu/{row['icon']}", cmd_button, 100, 100, "orange" if row["idLevel"] == 1 else "purple",
            row["tag"][:2] if row["tag"] != "Back" else "<")
    add("images/icons/user.png", cmd_button, 48, 48, "grey", "@")
    add("images/icons/password.png", cmd_button, 48, 48, "grey", "*")
    for n in range(1, 10):
        add(f"images/types/zova_0{n}B.png", cmd_button, 128, 128, "navy", str(n))
        add(f"images/types/zova_0{n}b.png", cmd_button, 64, 64, "sky", str(n))
    for folder in ("images/cards/", "themes/default/images/cards/"):
        add(folder + "back2_green.png", cmd_panel, 120, 168, "#e8f5e9", "#a5d6a7")
        add(folder + "front_green.png", cmd_panel, 120, 168, "green", "#0b4d1c", "kex", 24)
    add("images/backgrounds/background.jpg", cmd_panel, 480, 320, "navy", "#0b1d3a")
    add("images/backgrounds/dark_blue_bg.jpg", cmd_panel, 480, 320, "#0b1d3a", "black")
    add("images/backgrounds/backgroundstart.jpg", cmd_panel, 480, 320, "sky", "navy")
    add("images/logo/applogo.png", cmd_button, 128, 128, "orange", "kex")
    add("images/logo/logotipo.png", cmd_panel, 316, 200, "orange", "#b84b10", "kex quiz", 48)
    add("images/logotipo.png", cmd_panel, 316, 200, "dark", "black", "quorvane", 40)
    add("images/zovragram.png", cmd_ring, 310, 310, "teal")
    add("images/circlemask.png", cmd_mask, 128, 128)
    add("images/circlemask.jpg", cmd_mask, 128, 128)
    # Drawn at the size the board's mask scale of 0.54 brings to one 234 by 98 card.
    add("images/covermask.jpg", cmd_roundmask, 434, 182, 22)
    # The battle note masks its 464 by 304 card with this at a scale of 0.55.
    add("images/battle_mask.jpg", cmd_roundmask, 848, 560, 40)
    add("images/battles/list/noimage.jpg", cmd_panel, 200, 140, "grey", "dark", "?", 40)

    # Theme.
    add("themes/default/app_button.png", cmd_button, 84, 84, "orange", "kex")
    add("themes/default/images/buttons/app_button.png", cmd_button, 84, 84, "orange", "kex")
    add("themes/default/images/backgrounds/background.jpg", cmd_panel, 480, 320, "#1b3f7a", "#0b1d3a")
    # Twice the content size: the home screen's pager draws it at half scale.
    add("themes/default/images/backgrounds/backgroundstart.jpg", cmd_panel, 960, 640, "#2f7fd0", "#0b1d3a")
    add("themes/default/images/logo/logotipo.png", cmd_panel, 320, 160, "orange", "#b84b10", "kex quiz", 44)
    add("themes/default/images/logo/applogo.png", cmd_button, 128, 128, "orange", "kex")

    # Pictures shared by the games, and what the image host serves for the lists.
    add("games/images/noicon.png", cmd_button, 120, 120, "grey", "?")
    add("games/images/noimage.jpg", cmd_panel, 200, 140, "grey", "dark", "?", 40)
    palette = {"capitals": ("blue", "navy"), "shapes": ("lime", "green"), "workplace": ("orange", "brown")}
    for g in catalog["games"]:
        c = g["collection"]
        main, dark = palette.get(c, ("teal", "dark"))
        word = g["game"].split("||")[1]
        for root, rel in ((content, f"games/images/icons/{g['icon']}"), (host, f"images/games/{g['icon']}")):
            add(rel, cmd_button, 120, 120, main, word[:2], root=root)
        gi = f"games/{c}/images/"
        add(gi + "background.jpg", cmd_panel, 960, 640, main, dark)
        add(gi + "bggame.jpg", cmd_panel, 480, 320, dark, "black")
        add(gi + "cover.png", cmd_panel, 234, 98, main, dark, "?", 40)
        add(gi + "logo.png", cmd_panel, 400, 200, main, dark, word, 36)
        add(gi + "logolobby.png", cmd_panel, 320, 160, main, dark, word, 30)
        add(gi + "logostart.png", cmd_panel, 240, 120, main, dark, word, 22)
        add(gi + "info/icon.png", cmd_panel, 400, 214, main, dark, word, 34)
        # The game's own icon, which the invitation bar shows beside its title.
        add(gi + "icon.png", cmd_button, 96, 96, main, word[:2])
        for b in range(1, 7):
            add(gi + f"badge{b}.png", cmd_button, 96, 96, ["grey", "brown", "teal", "blue", "purple", "gold"][b - 1], str(b))
        for name, c2, label in (("play", "green", ">"), ("play2", "orange", "2"), ("last", "teal", "L"), ("rank", "purple", "#"),
                                ("sound", "teal", "S"), ("home", "blue", "H"), ("battle", "red", "B"), ("note", "gold", "N"),
                                ("info", "teal", "i"), ("video", "pink", "V"), ("backtime", "blue", "+"), ("kill1", "red", "-1"),
                                ("pausetime", "gold", "||"), ("left", "blue", "<"), ("standby", "grey", "zz"),
                                ("blocked", "grey", "X"), ("block", "grey", "X"), ("cloud", "sky", "C"), ("valid", "green", "OK"),
                                ("bad", "red", "X"), ("lobby_friends", "green", "1:1"), ("lobby_groups", "orange", "Team")):
            pair(gi, name, c2, label)
        for name, c2 in (("blue_circle", "blue"), ("red_circle", "red"), ("green_circle", "green"), ("circle_blue", "blue"),
                         ("circle_dark", "dark"), ("cloud_on", "sky"), ("cloud_off", "grey"), ("roundbase", "dark"),
                         ("test_button", "purple")):
            add(gi + name + ".png", cmd_button, 96, 96, c2, "?" if name == "test_button" else "")
        add(gi + "loading.png", cmd_ring, 84, 84, "white")
        add(gi + "loading_friend.png", cmd_ring, 84, 84, "orange")
    shapes_q = os.path.join(HERE, "kex", "games", "shapes", "data", "en", "questions.json")
    with open(shapes_q, encoding="utf-8") as f:
        photos = sorted({c["image"] for q in json.load(f) for c in q["cards"] if c["image"]})
    for p in photos:
        colour, shape = p[:-4].split("_")
        add(f"games/shapes/photos/{p}", cmd_shape, 192, 160, colour, shape)
    for gr in catalog["groups"]:
        for root, rel in ((content, f"games/images/groups/{gr['image']}"), (host, f"images/games/groups/{gr['image']}")):
            add(rel, cmd_button, 64, 64, "navy", gr["groupTitle"].split("||")[1][:2], root=root)
    for t in catalog["teamImages"]:
        add(f"images/app/teams/{t}", cmd_button, 64, 64, "teal", t.split("_")[1][:1].upper(), root=host)
    # Each battle in its game's colours: the note's info picture (drawn at twice the card's
    # 464 by 304, under the note's white text, so dark), the icon and the list picture.
    for b in catalog["battles"]:
        main, dark = palette.get(b["collection"], ("red", "dark"))
        label = b["collection"].capitalize()
        add(f"images/games/battle/info/{b['battleInfoImage']}", cmd_panel, 928, 608, dark, "black", root=host)
        add(f"images/games/battle/icons/{b['battleIcon']}", cmd_button, 96, 96, main, "Cup", root=host)
        add(f"images/games/battle/list/{b['battleListImage']}", cmd_panel, 400, 280, main, dark, label + " Cup", 44, root=host)

    # The resource folder's own pictures.
    if assets:
        add("image/setup.png", cmd_button, 128, 128, "orange", "kex", root=assets)
        add("image/circle.png", cmd_button, 64, 64, "grey", "", root=assets)
        add("image/refresh.png", cmd_ring, 64, 64, "white", root=assets)
        # libs/brush2.png is the dot ring's own texture, made by assets/make_assets.sh.
    return jobs


def run(job):
    path, fn = job
    os.makedirs(os.path.dirname(path), exist_ok=True)
    r = subprocess.run(["convert"] + fn(path), capture_output=True, text=True)
    if r.returncode != 0:
        return f"{path}: {r.stderr.strip()}"
    return None


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    content, host = argv[1], argv[2]
    assets = argv[argv.index("--assets") + 1] if "--assets" in argv else None
    jobs = build_list(content, host, assets)
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        errors = [e for e in pool.map(run, jobs) if e]
    for e in errors:
        print("draw: " + e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
