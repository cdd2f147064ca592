// Zip listing and extraction (engine/io/zip.*): packages come from the bucket store and
// unpack into the documents folder. Input: one mode byte, then
//   even  the archive's bytes as they are
//   odd   entries to make an archive of (so names, kinds and sizes vary, not only
//         bytes that libzip refuses): [kind][name length][name][data length][data] ...,
//         kind & 3 = stored file, deflated file, folder, symlink (data: its target),
//         kind >> 2 = how many times the data repeats, as a power of two (bombs)
// Whatever it holds, an extraction writes only inside its folder, within the bounds,
// leaves no staging folder, and a refused or failed one leaves the files already there
// as they were.
#include <filesystem>
#include <set>
#include <string>

#include "engine/io/files.h"
#include "engine/io/zip.h"
#include "fuzz/support.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kKept = "installed/kept.txt";
constexpr const char* kKeptText = "the installed version";

std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.insert(fs::relative(it->path(), root).string() + (it->is_directory() ? "/" : ""));
    return out;
}

// The archive the entries describe; false when the writer refuses it.
bool makeArchive(std::string_view in, const std::string& path) {
    eng::zip::Writer w(path);
    size_t i = 0;
    auto take = [&](size_t n) {
        std::string_view s = in.substr(std::min(i, in.size()), n);
        i += n;
        return std::string(s);
    };
    size_t total = 0;  // past the bound of the extraction, not far past it
    for (int entries = 0; i + 2 <= in.size() && entries < 80; ++entries) {
        const uint8_t kind = static_cast<uint8_t>(in[i++]);
        const std::string name = take(static_cast<uint8_t>(in[i++]));
        const size_t len = i < in.size() ? static_cast<uint8_t>(in[i++]) : 0;
        std::string data = take(len);
        const int doublings = std::min(kind >> 2, 21);
        for (int d = 0; d < doublings && !data.empty() && total + 2 * data.size() < (3u << 20); ++d) data += data;
        total += data.size();
        switch (kind & 3) {
            case 0: w.addFile(name, std::move(data), false); break;
            case 1: w.addFile(name, std::move(data), true); break;
            case 2: w.addFolder(name); break;
            default: w.addSymlink(name, data); break;
        }
    }
    return w.close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path root = kexfuzz::scratch("zip");
    const fs::path out = root / "docs";
    const fs::path archive = root / "package.zip";
    fs::remove_all(out);
    fs::create_directories(out / "installed");
    eng::fs::writeFileAtomic((out / kKept).string(), kKeptText);
    kexfuzz::Input in;
    if (!kexfuzz::split(data, size, in)) return 0;
    if (in.mode % 2 == 0) {
        eng::fs::writeFileAtomic(archive.string(), in.rest);
    } else {
        fs::remove(archive);
        if (!makeArchive(in.rest, archive.string())) return 0;
    }
    const std::set<std::string> before = tree(out);

    eng::zip::Options o;
    o.maxTotalBytes = 1 << 20;
    o.maxEntryBytes = 256 << 10;
    o.maxEntries = 64;
    o.maxRatio = 200;
    o.checkFreeSpace = false;
    eng::zip::Report r = eng::zip::extract(archive.string(), out.string(), o);

    kexfuzz::check(r.bytes <= o.maxTotalBytes, "more written than the bound");
    kexfuzz::check(r.extracted.size() <= o.maxEntries, "more files than the bound");
    for (const std::string& name : r.extracted) {
        kexfuzz::check(eng::fs::isSafeRelativeName(name), "an extracted name that leaves the folder");
        kexfuzz::check(eng::fs::isFile((out / name).string()), "an extracted file that is not there");
    }
    // Only the folder and the archive, whatever the archive names.
    for (const auto& e : fs::directory_iterator(root))
        kexfuzz::check(e.path() == out || e.path() == archive, "a file written beside the folder");
    // The staging folder is made directly inside the folder; a package may still name a
    // file of its own that way.
    std::set<std::string> own;
    for (const std::string& name : r.extracted) own.insert(name.substr(0, name.find('/')));
    for (const auto& e : fs::directory_iterator(out)) {
        const std::string n = e.path().filename().string();
        kexfuzz::check(n.rfind(eng::zip::kStagingPrefix, 0) != 0 || own.count(n), "a staging folder left behind");
    }
    if (!r.ok()) {
        kexfuzz::check(tree(out) == before, "a failed package changed the folder");
        auto kept = eng::fs::readFile((out / kKept).string());
        kexfuzz::check(kept && *kept == kKeptText, "a failed package changed an installed file");
    }
    return 0;
}
