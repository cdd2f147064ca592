#!/usr/bin/env python3
"""Packs the demo edition for the local cloud.

usage: pack.py OUT [--assets-zips DIR]

OUT/content/          the unpacked documents-folder tree (source files plus drawn pictures)
OUT/bucket/<bucket>/  the objects of each bucket, under their object keys ("kex/<package>.zip")
OUT/images/           the image host's folder (the platform record's imagesPath points at it)
OUT/zips/             the packages shipped in the app's resource folder "zips"
OUT/manifest.json     buckets, keys, sizes, MD5s and the entries of every package

Zips are deterministic: entries sorted, fixed time stamps and modes, so an
unchanged edition gives byte-identical packages (and unchanged digests).
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.join(HERE, "kex")
EPOCH = (1980, 1, 1, 0, 0, 0)

# Package name -> the top-level folders of the documents tree it carries.
# Each game has its own package, so a change to one game downloads only it.
BASE_PACKAGES = {
    "app_data": ["data"],
    "app_images": ["images"],
    "theme_default": ["themes/default"],
    "tpl": ["tpl"],
    "html": ["html"],
    "games_shared": ["games/data", "games/images", "games/audio"],
}
# Shipped with the app so the first screens have texts and pictures before
# the bucket has answered.
SHIPPED = ["app_data", "app_images", "theme_default"]


def files_under(root, folder):
    base = os.path.join(root, folder)
    out = []
    for dirpath, dirnames, filenames in os.walk(base):
        dirnames.sort()
        for name in sorted(filenames):
            full = os.path.join(dirpath, name)
            out.append(os.path.relpath(full, root).replace(os.sep, "/"))
    return out


def write_zip(path, root, entries):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for rel in sorted(entries):
            info = zipfile.ZipInfo(rel, EPOCH)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            info.create_system = 3
            with open(os.path.join(root, rel), "rb") as f:
                z.writestr(info, f.read())
    os.replace(tmp, path)


def md5(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def stage_content(out):
    content = os.path.join(out, "content")
    host = os.path.join(out, "images")
    for d in (content, host):
        shutil.rmtree(d, ignore_errors=True)
    # The catalogue is for the local cloud's seed, not for the app.
    shutil.copytree(SRC, content, ignore=lambda d, names: ["catalog.json"] if os.path.samefile(d, SRC) else [])
    r = subprocess.run([sys.executable, os.path.join(HERE, "draw.py"), content, host])
    if r.returncode != 0:
        raise SystemExit("pack: drawing the pictures failed")
    if subprocess.run([sys.executable, os.path.join(HERE, "sounds.py"), content]).returncode != 0:
        raise SystemExit("pack: writing the sounds failed")
    return content, host


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = os.path.abspath(argv[1])
    assets_zips = argv[argv.index("--assets-zips") + 1] if "--assets-zips" in argv else None
    with open(os.path.join(SRC, "catalog.json"), encoding="utf-8") as f:
        catalog = json.load(f)
    edition = catalog["edition"]
    buckets = catalog["buckets"]

    content, host = stage_content(out)
    packages = dict(BASE_PACKAGES)
    for g in catalog["games"]:
        packages["game_" + g["collection"]] = ["games/" + g["collection"]]

    bucket_root = os.path.join(out, "bucket")
    shutil.rmtree(bucket_root, ignore_errors=True)
    for b in buckets.values():
        os.makedirs(os.path.join(bucket_root, b), exist_ok=True)
    zips_dir = os.path.join(out, "zips")
    shutil.rmtree(zips_dir, ignore_errors=True)

    manifest = {"edition": edition, "buckets": buckets, "objects": [], "shipped": [], "imageHost": []}
    claimed = set()
    for name, folders in sorted(packages.items()):
        entries = [e for folder in folders for e in files_under(content, folder)]
        if not entries:
            continue
        claimed.update(entries)
        key = f"{edition}/{name}.zip"
        path = os.path.join(bucket_root, buckets["app"], key)
        write_zip(path, content, entries)
        manifest["objects"].append({"bucket": buckets["app"], "key": key, "file": os.path.relpath(path, out),
                                    "size": os.path.getsize(path), "md5": md5(path), "entries": sorted(entries)})
        if name in SHIPPED:
            shipped = os.path.join(zips_dir, name + ".zip")
            os.makedirs(zips_dir, exist_ok=True)
            shutil.copyfile(path, shipped)
            manifest["shipped"].append({"name": name + ".zip", "size": os.path.getsize(shipped), "md5": md5(shipped)})

    # Every content file must travel in some package, or the app never sees it.
    stray = sorted(set(files_under(content, ".")) - claimed)
    stray = [s[2:] if s.startswith("./") else s for s in stray]
    if stray:
        raise SystemExit("pack: files in no package: " + ", ".join(stray))

    for rel in files_under(host, "."):
        rel = rel[2:] if rel.startswith("./") else rel
        full = os.path.join(host, rel)
        manifest["imageHost"].append({"path": rel, "size": os.path.getsize(full), "md5": md5(full)})

    if assets_zips:
        os.makedirs(assets_zips, exist_ok=True)
        for old in os.listdir(assets_zips):
            if old.endswith(".zip"):
                os.remove(os.path.join(assets_zips, old))
        for s in manifest["shipped"]:
            # Replace, never rewrite in place: an app may be reading the old copy.
            dest = os.path.join(assets_zips, s["name"])
            shutil.copyfile(os.path.join(zips_dir, s["name"]), dest + ".tmp")
            os.replace(dest + ".tmp", dest)

    tmp = os.path.join(out, "manifest.json.tmp")
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=1, sort_keys=True)
        f.write("\n")
    os.replace(tmp, os.path.join(out, "manifest.json"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
